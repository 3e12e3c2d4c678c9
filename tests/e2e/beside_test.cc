// Where the results go: each writer's result lies beside the input it comes from, however
// that input was named (plainly, with a folder part, as a full path such as a drop gives,
// and on Windows with backslashes or a drive).
#include <gtest/gtest.h>

#include <filesystem>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/driver.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

TEST(ResultsBesideTheirInputs, EachWriterPutsItsResultInItsInputsFolder) {
  const std::string image =
      Block("") + Block(DataBytes(bytes_per_block, 9)) + SampleArea("Alpha", 1) + Block("");
  const std::string header = DataBytes(whx_header_size, 7);
  const std::string folder = MakeTempFolder();
  const std::string seen = PathAsSeen(folder);
  const std::string separator = UnderLauncher() ? "\\" : "/";
  // How the input in the folder "sub" is named, and the folder part that its result keeps.
  struct Form {
    std::string what;
    std::string path;  // the input's name, "NAME" standing for its own name
  };
  std::vector<Form> forms = {
      {"a relative folder part", "sub/NAME"},
      {"a full path, as a drop gives it", seen + separator + "sub" + separator + "NAME"},
  };
  if (UnderLauncher()) {
    forms.push_back({"backslashes", "sub\\NAME"});
    // Wine's drive Z: is the Linux root, and its current folder there the program's.
    forms.push_back({"a drive and a folder part", "Z:sub\\NAME"});
  }
  struct Writer {
    const char* program;
    Files inputs;  // in the current folder, "sub/" holding the named input
    std::string answers;
    std::string input_name;
    std::string result_name;
    std::string bytes;
  };
  const Files extracted = Extracted("Alpha", "Alpha", 1);
  const Writer writers[] = {
      {"slotwrite", With({{"sub/img", image}}, extracted), "PATH\nAlpha\n\n", "img",
       "New version of img", image},
      {"imgwrap",
       {{"sub/b", header + image}, {"img", image}},
       "PATH\nimg\n\n",
       "b",
       "New version of b",
       header + image},
      {"imgunwrap", {{"sub/b", header + image}}, "PATH\n\n", "b", "Raw binary image of b", image},
  };
  for (const Writer& writer : writers) {
    // A plain name, in the current folder, gives what it always gave.
    std::vector<Form> all = forms;
    all.insert(all.begin(), {"a plain name", "NAME"});
    for (const Form& form : all) {
      SCOPED_TRACE(std::string(writer.program) + ", " + form.what);
      for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        fs::remove_all(entry.path());
      }
      Files inputs = writer.inputs;
      std::string in_folder = "sub/";
      if (form.path == "NAME") {
        // The input moves out of "sub" into the current folder.
        Files plain;
        for (const auto& file : inputs) {
          plain[file.first.rfind("sub/", 0) == 0 ? file.first.substr(4) : file.first] = file.second;
        }
        inputs = plain;
        in_folder = "";
      }
      PutFiles(folder, inputs);
      std::string path = form.path;
      path.replace(path.find("NAME"), 4, writer.input_name);
      std::string answers = writer.answers;
      answers.replace(answers.find("PATH"), 4, path);
      const Outcome outcome = RunProgram(writer.program, folder, answers);
      EXPECT_EQ("", outcome.err);
      EXPECT_EQ(0, outcome.status);
      Files after = With(inputs, {{in_folder + writer.result_name, writer.bytes}});
      if (!in_folder.empty()) after["sub/"] = "";
      EXPECT_EQ("", DiffFiles(after, FilesIn(folder)));
    }
  }
  fs::remove_all(folder);
}

}  // namespace
