// The command line of each program, end to end: arguments answer the questions in order,
// --help and --version end at once, and a wrong command line ends with status 2 before
// anything is done.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/driver.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Builds the full stderr text for a command line with more arguments than the program has
// questions. The seven spaces put the second form under the first, past "Usage: ". For imgunwrap
// with "[BACKUP]" and "1 question" the text begins "imgunwrap: too many arguments: it asks 1
// question." and goes on with the two usage forms and the hint about --help.
std::string TooMany(const std::string& program, const std::string& operands,
                    const std::string& questions = "2 questions") {
  return program + ": too many arguments: it asks " + questions + ".\nUsage: " + program + " " +
         operands + "\n       " + program + " --help | --version\nTry \"" + program +
         " --help\" for more.\n";
}

// The slot programs end their prompts with a line end, so the answer stands on the next line. An
// answer from an argument is printed there by the program and a typed one is not, which is why the
// expected output holds "img\n" after this prompt in some rows and nothing in others.
const std::string image_prompt = "Raw binary image name: \n";
const std::string gametype_prompt = "Vela Gametype name: \n";
const std::string slot_prompts = image_prompt + gametype_prompt;
// Kept apart from TooMany's pattern because slotread has a third form, with --all. The same text
// must open its --help and follow its error messages.
const std::string slotread_usage =
    "Usage: slotread [IMAGE [GAMETYPE...]]\n       slotread [IMAGE] --all\n"
    "       slotread --help | --version\n";

// The empty block in front puts "Alpha" at block 1, and "-Dash" follows at block 5, the places
// that slotread's messages name. A name that begins with a dash can be given as an argument only
// after --, so this one image serves the rows about options too. The numbers 1 and 2 must match
// those passed to Extracted, or the expected folders would hold other bytes than the image.
std::string TestImage() {
  return Block("") + SampleArea("Alpha", 1) + SampleArea("-Dash", 2) + Block(DataBytes(100, 3));
}

// The rows pair a command line and typed input with the expected stdout, stderr, exit status and
// folder contents. A refused command line gives status 2 with no prompt shown, while an answer
// that fails, such as an empty image name, gives status 1 after the prompts.
TEST(Arguments, AnswerSlotreadsQuestions) {
  const Files image = {{"img", TestImage()}};
  // The folder after a good run: the image as it was, with the extracted files added. Since the
  // image is part of the expected files, a run that changed its input would fail as well.
  const Files alpha = With(image, Extracted("Alpha", "Alpha", 1));
  // Bytes above 0x7F, to show that the name passes through unconverted. The image and the console
  // text hold these bytes as they stand; the argument and the folder made go through NameOnDisk,
  // which gives the form that file names take on the system under test.
  const std::string high = "Gr\xFC\xDF 5\x80";
  const Files high_image = {{"img", SampleArea(high, 7)}};
  // What slotread prints depends on how much was asked for. One gametype gives just "Finished.";
  // several give a line with block and folder for each, after the last prompt; --all adds the
  // count and leaves out the gametype's question. In the row with the empty argument the gametype
  // is typed, so its prompt ends the output before the image fails to open.
  const ArgumentsCase rows[] = {
      {"none: both questions are asked",
       image,
       {},
       "img\nAlpha\n\n",
       false,
       slot_prompts + "Finished.\n",
       "",
       0,
       alpha},
      {"one: the image; the gametype is asked",
       image,
       {"img"},
       "Alpha\n\n",
       true,
       image_prompt + "img\n" + gametype_prompt + "Finished.\n",
       "",
       0,
       alpha},
      {"two: both answers",
       image,
       {"img", "Alpha"},
       "",
       true,
       image_prompt + "img\n" + gametype_prompt + "Alpha\nFinished.\n",
       "",
       0,
       alpha},
      {"several gametypes: each shown after the gametype's question",
       image,
       {"img", "Alpha", "--", "-Dash"},
       "",
       true,
       image_prompt + "img\n" + gametype_prompt + "Alpha\n" + gametype_prompt +
           "-Dash\n\"Alpha\" at block 1 went into the folder \"Alpha\".\n\"-Dash\" at block 5 "
           "went into the folder \"-Dash\".\nFinished.\n",
       "",
       0,
       With(alpha, Extracted("-Dash", "-Dash", 2))},
      {"--all and a gametype",
       image,
       {"img", "Alpha", "--all"},
       "",
       false,
       "",
       "slotread: too many arguments: with --all it asks 1 question.\n" + slotread_usage +
           "Try \"slotread --help\" for more.\n",
       2,
       image},
      {"--all with the image typed",
       image,
       {"--all"},
       "img\n\n",
       false,
       image_prompt +
           "\"Alpha\" at block 1 went into the folder \"Alpha\".\n\"-Dash\" at block 5 went "
           "into the folder \"-Dash\".\n2 gametypes went into their folders.\nFinished.\n",
       "",
       0,
       With(alpha, Extracted("-Dash", "-Dash", 2))},
      {"an unknown option",
       image,
       {"img", "-x"},
       "",
       false,
       "",
       "slotread: unknown option \"-x\"; an answer that begins with - goes after --.\n" +
           slotread_usage + "Try \"slotread --help\" for more.\n",
       2,
       image},
      {"after -- an answer may begin with -",
       image,
       {"img", "--", "-Dash"},
       "",
       true,
       image_prompt + "img\n" + gametype_prompt + "-Dash\nFinished.\n",
       "",
       0,
       With(image, Extracted("-Dash", "-Dash", 2))},
      {"-- alone answers nothing",
       image,
       {"--"},
       "img\nAlpha\n\n",
       false,
       slot_prompts + "Finished.\n",
       "",
       0,
       alpha},
      {"-- is not counted",
       image,
       {"img", "Alpha", "--"},
       "",
       true,
       image_prompt + "img\n" + gametype_prompt + "Alpha\nFinished.\n",
       "",
       0,
       alpha},
      {"after --, --help is a name too",
       With(image, {{"--help", TestImage()}}),
       {"--", "--help", "Alpha"},
       "",
       true,
       image_prompt + "--help\n" + gametype_prompt + "Alpha\nFinished.\n",
       "",
       0,
       With(alpha, {{"--help", TestImage()}})},
      {"- alone is a name",
       {{"-", TestImage()}},
       {"-", "Alpha"},
       "",
       true,
       image_prompt + "-\n" + gametype_prompt + "Alpha\nFinished.\n",
       "",
       0,
       With({{"-", TestImage()}}, Extracted("Alpha", "Alpha", 1))},
      {"an empty argument is an empty answer",
       image,
       {""},
       "Alpha\n",
       true,
       image_prompt + "\n" + gametype_prompt,
       "Couldn't open input file.\n",
       1,
       image},
      // What the Linux side passes reaches a Windows program in its ANSI code page, that
      // of file names: the argument is used as it arrives, not converted.
      {"8-bit characters, as given",
       high_image,
       {"img", NameOnDisk(high)},
       "",
       true,
       image_prompt + "img\n" + gametype_prompt + high + "\nFinished.\n",
       "",
       0,
       With(high_image, Extracted(NameOnDisk(high), high, 7))},
  };
  for (const ArgumentsCase& row : rows) RunArgumentsCase("slotread", row);
}

// Slotwrite reads a folder that slotread would have made and puts it back into a copy of the
// image, so the files before each run must already hold the extracted gametypes.
TEST(Arguments, AnswerSlotwritesQuestions) {
  // The folder is made with the same name and number as the area in TestImage(), so writing it
  // back must give the same image byte for byte. That is why the expected new version is simply
  // TestImage() again.
  const Files alpha = With({{"img", TestImage()}}, Extracted("Alpha", "Alpha", 1));
  const Files both = With(alpha, Extracted("-Dash", "-Dash", 2));
  // The result goes into a file of its own, and "img" stays among the expected files because it
  // must not be changed.
  const Files written = With(alpha, {{"New version of img", TestImage()}});
  // Unlike slotread, slotwrite prints no line per gametype, even for several. They are given here
  // as "-Dash" and then "Alpha", against their order in the image, and the result must be the
  // same. In the last row both prompts appear before the error: the image's failure to open is
  // reported only after the questions are answered.
  const ArgumentsCase rows[] = {
      {"none: both questions are asked",
       alpha,
       {},
       "img\nAlpha\n\n",
       false,
       slot_prompts + "Finished.\n",
       "",
       0,
       written},
      {"one: the image; the gametype is asked",
       alpha,
       {"img"},
       "Alpha\n\n",
       true,
       image_prompt + "img\n" + gametype_prompt + "Finished.\n",
       "",
       0,
       written},
      {"two: both answers",
       alpha,
       {"img", "Alpha"},
       "",
       true,
       image_prompt + "img\n" + gametype_prompt + "Alpha\nFinished.\n",
       "",
       0,
       written},
      {"several gametypes: each shown after the gametype's question",
       both,
       {"img", "--", "-Dash", "Alpha"},
       "",
       true,
       image_prompt + "img\n" + gametype_prompt + "-Dash\n" + gametype_prompt +
           "Alpha\nFinished.\n",
       "",
       0,
       With(both, {{"New version of img", TestImage()}})},
      {"a failure after answers from arguments",
       alpha,
       {"nothere", "Alpha"},
       "",
       true,
       image_prompt + "nothere\n" + gametype_prompt + "Alpha\n",
       "Couldn't open input file.\n",
       1,
       alpha},
  };
  for (const ArgumentsCase& row : rows) RunArgumentsCase("slotwrite", row);
}

// Imgwrap takes the header from the old backup and the contents from the new image, and the inputs
// are chosen so that a mix-up of the two shows.
TEST(Arguments, AnswerImgwrapsQuestions) {
  const std::string header = DataBytes(whx_header_size, 4);
  const std::string image = TestImage();
  // The old backup's contents are as long as the image but made from another number, 5, so any of
  // them left in the result would differ from the image. Only the header, made from 4, may come
  // through.
  const Files inputs = {{"b", header + DataBytes(image.size(), 5)}, {"img", image}};
  const Files written = With(inputs, {{"New version of b", header + image}});
  // These prompts end in a space, not a line end: the answer belongs on the same line. With typed
  // answers, which are not echoed into the output, the two prompts therefore run together; with an
  // argument, "b\n" stands between them.
  const std::string backup_prompt = "What is the original WHX backup of the disk called? ";
  const std::string new_image_prompt = "What is the new raw binary image name? ";
  // The row with "extra" also supplies good typed answers, to show that they are not used: no
  // prompt, nothing written, status 2. In the last row the backup comes from the argument but
  // console input is already at its end when the image is asked for, which gives "Bad input." and
  // status 1.
  const ArgumentsCase rows[] = {
      {"none: both questions are asked",
       inputs,
       {},
       "b\nimg\n\n",
       false,
       backup_prompt + new_image_prompt + "Finished.\n",
       "",
       0,
       written},
      {"one: the backup; the image is asked",
       inputs,
       {"b"},
       "img\n\n",
       true,
       backup_prompt + "b\n" + new_image_prompt + "Finished.\n",
       "",
       0,
       written},
      {"two: both answers",
       inputs,
       {"b", "img"},
       "",
       true,
       backup_prompt + "b\n" + new_image_prompt + "img\nFinished.\n",
       "",
       0,
       written},
      {"more than the questions",
       inputs,
       {"b", "img", "extra"},
       "b\nimg\n\n",
       false,
       "",
       TooMany("imgwrap", "[BACKUP [IMAGE]]"),
       2,
       inputs},
      {"a question left to console input is still tested",
       inputs,
       {"b"},
       "",
       true,
       backup_prompt + "b\n" + new_image_prompt,
       "Bad input.\n",
       1,
       inputs},
  };
  for (const ArgumentsCase& row : rows) RunArgumentsCase("imgwrap", row);
}

// Both programs ask one question, so a second argument is already too many, and TooMany is given
// "1 question" instead of its default.
TEST(Arguments, AnswerTheOneQuestionOfImgunwrapAndSlotlist) {
  const std::string header = DataBytes(whx_header_size, 4);
  const Files backup = {{"b", header + TestImage()}};
  // Imgunwrap drops the first whx_header_size bytes of the backup. What is left must be the image
  // exactly, in a new file, with the backup untouched.
  const Files unwrapped = With(backup, {{"Raw binary image of b", TestImage()}});
  const std::string backup_prompt = "What is the WHX backup of the disk called? ";
  const ArgumentsCase unwrap_rows[] = {
      {"none: the question is asked",
       backup,
       {},
       "b\n\n",
       false,
       backup_prompt + "Finished.\n",
       "",
       0,
       unwrapped},
      {"one: the backup",
       backup,
       {"b"},
       "\n",
       true,
       backup_prompt + "b\nFinished.\n",
       "",
       0,
       unwrapped},
      {"more than the question",
       backup,
       {"b", "extra"},
       "b\n\n",
       false,
       "",
       TooMany("imgunwrap", "[BACKUP]", "1 question"),
       2,
       backup},
  };
  for (const ArgumentsCase& row : unwrap_rows) RunArgumentsCase("imgunwrap", row);

  // The listing itself is slotlist's own tests' matter: here it must follow the answer.
  const Files image = {{"img", TestImage()}};
  // The expected listing is taken from a run with a typed answer instead of being spelled out, so
  // a change to the listing's form needs no change here. The rows then check that an argument
  // leads to the same text.
  const std::string folder = MakeTempFolder();
  PutFiles(folder, image);
  const std::string listed = RunProgram("slotlist", folder, "img\n\n").out;
  // Removed before the ASSERT below, which leaves the test at once when it fails and would leave
  // the folder behind.
  fs::remove_all(folder);
  // Also guards the next line: substr throws when its start lies past the end of the string, as it
  // would if the program had printed less than the prompt.
  ASSERT_EQ(image_prompt, listed.substr(0, image_prompt.size()));
  const std::string listing = listed.substr(image_prompt.size());
  const ArgumentsCase list_rows[] = {
      {"one: the image",
       image,
       {"img"},
       "\n",
       true,
       image_prompt + "img\n" + listing,
       "",
       0,
       image},
      {"more than the question",
       image,
       {"img", "extra"},
       "img\n\n",
       false,
       "",
       TooMany("slotlist", "[IMAGE]", "1 question"),
       2,
       image},
  };
  for (const ArgumentsCase& row : list_rows) RunArgumentsCase("slotlist", row);
}

// A path dragged into a console window comes quoted: on Windows in double quotes, which no
// name there holds; in a Linux terminal in single quotes, which a Linux name may hold, and
// in GNOME Terminal with a space after them.
TEST(Arguments, AQuotedAnswerNamesTheFileInside) {
  const Files image = {{"img", TestImage()}};
  const std::string folder = MakeTempFolder();
  PutFiles(folder, image);
  // What the image gives under its plain name. A quoted answer must give the same text to count as
  // having reached the same file.
  const std::string listing =
      RunProgram("slotlist", folder, "img\n\n").out.substr(image_prompt.size());
  fs::remove_all(folder);
  const std::string refused = "Couldn't open input file.\n";
  // An image of no gametype, under a name with its quotes.
  const Files quoted_too = With(image, {{"'img'", Block("")}});
  // Differs from the listing of "img", so where both "img" and a file with quotes in its name
  // exist, the output tells which of them was opened.
  const std::string none = "The image holds no gametype.\nFinished.\n";
  struct Row {
    const char* what;
    Files before;
    std::string answer;
    std::string out, err;  // after the prompt
    int status;
  };
  // GNOME Terminal's drag gives a space after the quotes; a Linux name may end in one.
  const Files spaced_too = With(image, {{"'img' ", Block("")}});
  // Quotes come off only when they are a matching pair around the whole answer, with nothing but
  // spaces after the second, and when no file has the answer itself as its name. So 'img' opens
  // img in the first row but the file with the quotes in the third, and 'img' x, which ends in a
  // word, is tried as it stands and refused.
  const Row linux_rows[] = {
      {"in single quotes, as a terminal's drag gives", image, "'img'", listing, "", 0},
      {"in double quotes", image, "\"img\"", listing, "", 0},
      {"a name that holds the quotes is that file's", quoted_too, "'img'", none, "", 0},
      {"one quote is part of the name", image, "'img", "", refused, 1},
      {"a quote inside too", image, "'i'mg'", "", refused, 1},
      {"quotes of two kinds", image, "'img\"", "", refused, 1},
      {"in quotes and a space, as GNOME Terminal's drag gives", image, "'img' ", listing, "", 0},
      {"in double quotes and spaces", image, "\"img\"   ", listing, "", 0},
      {"a name that ends in the space is that file's", spaced_too, "'img' ", none, "", 0},
      {"a word after the quotes is part of the name", image, "'img' x", "", refused, 1},
  };
  // On Windows just a pair of double quotes comes off. Single quotes may be part of a name there,
  // so 'img' is looked for with them and not found.
  const Row windows_rows[] = {
      {"in double quotes, as a drag gives", image, "\"img\"", listing, "", 0},
      {"single quotes are part of the name", image, "'img'", "", refused, 1},
      {"one double quote", image, "\"img", "", refused, 1},
  };
  // Under the launcher the programs run as Windows programs, so its rows follow the rules for
  // names there. The two arrays differ in length and thus in type, and copying both into vectors
  // gives the conditional one type to yield.
  for (const Row& row : UnderLauncher()
                            ? std::vector<Row>(std::begin(windows_rows), std::end(windows_rows))
                            : std::vector<Row>(std::begin(linux_rows), std::end(linux_rows))) {
    SCOPED_TRACE(row.what);
    const std::string here = MakeTempFolder();
    PutFiles(here, row.before);
    // The first line end closes the answer, the second is for a program that waits for a key
    // before it ends.
    const Outcome outcome = RunProgram("slotlist", here, row.answer + "\n\n");
    EXPECT_EQ(image_prompt + row.out, outcome.out);
    EXPECT_EQ(row.err, outcome.err);
    EXPECT_EQ(row.status, outcome.status);
    EXPECT_EQ("", DiffFiles(row.before, FilesIn(here)));
    fs::remove_all(here);
  }

  // Every question that names a file, answered on the prompt's line too.
  const std::string header = DataBytes(whx_header_size, 4);
  const Files inputs = {{"b", header + DataBytes(TestImage().size(), 5)}, {"img", TestImage()}};
  const std::string here = MakeTempFolder();
  PutFiles(here, inputs);
  // The four runs share this folder and need their order: imgwrap makes the backup that imgunwrap
  // reads, and slotread makes the folder "Alpha" that slotwrite puts back.
  const Outcome wrapped = RunProgram("imgwrap", here, "\"b\"\n\"img\"\n\n");
  EXPECT_EQ(
      "What is the original WHX backup of the disk called? What is the new raw binary image "
      "name? Finished.\n",
      wrapped.out);
  EXPECT_EQ(0, wrapped.status);
  const Outcome unwrapped = RunProgram("imgunwrap", here, "\"New version of b\"\n\n");
  EXPECT_EQ("What is the WHX backup of the disk called? Finished.\n", unwrapped.out);
  // Compared before slotread runs, since its folder would otherwise count as an unexpected file.
  // The names pile up: the image unwrapped from "New version of b" is "Raw binary image of New
  // version of b".
  EXPECT_EQ("", DiffFiles(With(inputs, {{"New version of b", header + TestImage()},
                                        {"Raw binary image of New version of b", TestImage()}}),
                          FilesIn(here)));
  const Outcome read = RunProgram("slotread", here, "\"img\"\nAlpha\n\n");
  EXPECT_EQ(slot_prompts + "Finished.\n", read.out);
  const Outcome written = RunProgram("slotwrite", here, "\"img\"\nAlpha\n\n");
  EXPECT_EQ(slot_prompts + "Finished.\n", written.out);
  EXPECT_EQ(TestImage(), ReadWholeFile(here + "/New version of img"));
  fs::remove_all(here);
}

// Runs the program on `arguments` with console input left open, and expects it to end by
// itself with status 0, having printed only to stdout and left the folder as it was.
std::string EndsAtOnce(const std::string& program, const std::vector<std::string>& arguments) {
  const std::string folder = MakeTempFolder();
  PutFiles(folder, {{"img", TestImage()}});
  // Started as a session instead of through RunProgram, so that no input is sent. A program that
  // asked a question or waited for a key would then still be running when Ends looks.
  Session session = Start(program, folder, false, arguments);
  // EXPECT and not ASSERT here and below: gtest's ASSERT macros return without a value, which a
  // function that returns a string can't do.
  EXPECT_TRUE(Ends(session));
  const Outcome outcome = Close(session);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ("", DiffFiles({{"img", TestImage()}}, FilesIn(folder)));
  fs::remove_all(folder);
  return outcome.out;
}

TEST(Arguments, HelpShowsTheQuestionsAndEndsAtOnce) {
  struct Row {
    const char* program;
    std::string usage;
    std::vector<std::string> questions;
  };
  // Without the prompts' line ends or spaces, because they are searched for inside the help, where
  // other text may follow them.
  const std::vector<std::string> slot_questions = {"Raw binary image name:", "Vela Gametype name:"};
  const Row rows[] = {
      {"slotread", slotread_usage, slot_questions},
      {"slotwrite", "Usage: slotwrite [IMAGE [GAMETYPE...]]\n", slot_questions},
      {"imgwrap",
       "Usage: imgwrap [BACKUP [IMAGE]]\n",
       {"What is the original WHX backup of the disk called?",
        "What is the new raw binary image name?"}},
      {"imgunwrap", "Usage: imgunwrap [BACKUP]\n", {"What is the WHX backup of the disk called?"}},
      {"slotlist", "Usage: slotlist [IMAGE]\n", {"Raw binary image name:"}},
      {"sample", "Usage: sample [FOLDER]\n", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    const std::string help = EndsAtOnce(row.program, {"--help"});
    // The usage must open the help, not just occur in it.
    EXPECT_EQ(row.usage, help.substr(0, row.usage.size()));
    for (const std::string& text : row.questions) {
      EXPECT_NE(std::string::npos, help.find(text)) << text;
    }
    // The digits are searched for with a space on both sides, so that a 1 or 2 inside a longer
    // number or word doesn't pass for an exit status.
    for (const char* text : {"--version", "Exit status: 0", " 1 ", " 2 "}) {
      EXPECT_NE(std::string::npos, help.find(text)) << text;
    }
    // Amid other arguments, an unknown option and too many of them included.
    EXPECT_EQ(help, EndsAtOnce(row.program, {"img", "-x", "--help", "a", "b"}));
    // Windows users ask for help with /?.
    if (UnderLauncher()) {
      EXPECT_EQ(help, EndsAtOnce(row.program, {"/?"}));
    }
  }
  // On Linux /? is a name, the file "?" in the root folder.
  const Files image = {{"img", TestImage()}};
  if (!UnderLauncher()) {
    // The error is that of a file that can't be opened, with status 1 and the answer shown after
    // the prompt. Taken as an option, /? would have ended with the help and status 0.
    RunArgumentsCase("slotlist", {"/? is an answer",
                                  image,
                                  {"/?"},
                                  "\n",
                                  true,
                                  image_prompt + "/?\n",
                                  "Couldn't open input file.\n",
                                  1,
                                  image});
  }
}

// Within 79 columns, as GNU tools keep theirs: a line of 80 fills a console window of 80
// columns, and a Windows console then moves on by a blank line. The help, and the usage of
// a wrong command line.
TEST(Arguments, HelpAndUsageFitIn79Columns) {
  for (const char* program :
       {"imgunwrap", "slotlist", "slotread", "slotwrite", "imgwrap", "sample"}) {
    SCOPED_TRACE(program);
    const std::string folder = MakeTempFolder();
    // Help goes to stdout because it was asked for; the usage after an unknown option is an error
    // and goes to stderr.
    const std::string help = RunProgram(program, folder, "", false, {"--help"}).out;
    const std::string usage = RunProgram(program, folder, "", false, {"-x"}).err;
    fs::remove_all(folder);
    // Without these two checks an empty text would pass: the loop below would find no line to
    // measure.
    EXPECT_NE(std::string::npos, help.find("Options:"));
    EXPECT_NE(std::string::npos, usage.find("Usage:"));
    for (const std::string& text : {help, usage}) {
      std::size_t start = 0;
      // Here end - start is the line's length without its line end, and start moves to just past
      // that. For "ab\ncd" the loop measures 2, leaves start at 3 and finds no further line end; 3
      // is not the size 5, so the check after the loop reports the unfinished last line.
      for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LE(end - start, 79u) << text.substr(start, end - start);
      }
      EXPECT_EQ(text.size(), start) << "the last line has no line end";
    }
  }
}

// GNU's form: the program, the package and the version that the build gives, then the
// copyright and the licence.
TEST(Arguments, VersionEndsAtOnce) {
  const auto version = [](const std::string& program) {
    return program + " (gametype tools) " + GAMETYPE_TOOLS_VERSION +
           "\nCopyright (C) 2027 the gametype tools developers.\n"
           "License MIT: <https://opensource.org/licenses/MIT>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
  };
  EXPECT_EQ(version("slotread"), EndsAtOnce("slotread", {"--version"}));
  EXPECT_EQ(version("slotwrite"), EndsAtOnce("slotwrite", {"--version"}));
  // Given amid more arguments than imgwrap has questions: --version still wins over the complaint
  // about too many.
  EXPECT_EQ(version("imgwrap"), EndsAtOnce("imgwrap", {"a", "--version", "b", "c"}));
  EXPECT_EQ(version("imgunwrap"), EndsAtOnce("imgunwrap", {"--version"}));
  EXPECT_EQ(version("slotlist"), EndsAtOnce("slotlist", {"--version"}));
  EXPECT_EQ(version("sample"), EndsAtOnce("sample", {"--version"}));
}

// sample asks nothing: its one argument is the folder it writes into, and an option, one it
// doesn't know included, must not be taken for that folder's name.
TEST(Arguments, SampleWritesIntoTheFolderGivenAndNothingOnAWrongCommandLine) {
  const std::string image = SampleImage();
  const std::string backup = SampleWhxHeader() + image;
  // The files expected in the test's folder. For "practice" these are the entry "practice/", which
  // stands for the folder itself, and the two samples under it; for the current folder they are
  // the two samples alone, with no entry for a folder.
  const auto written = [&](const std::string& folder) {
    const std::string prefix = folder.empty() ? "" : folder + "/";
    return With(folder.empty() ? Files() : Files{{prefix, ""}},
                {{prefix + "sample.bin", image}, {prefix + "sample.whx", backup}});
  };
  // Sample's report, with the sizes taken from the same image and backup that the files are
  // compared with, so that a change to the samples needs no new numbers here.
  const auto wrote = [&](const std::string& folder) {
    const std::string prefix = folder.empty() ? "" : folder + "/";
    return "Wrote " + prefix + "sample.bin (" + std::to_string(image.size()) + " bytes) and " +
           prefix + "sample.whx (" + std::to_string(backup.size()) +
           " bytes), holding the gametypes \"Tide Run\", \"Lantern Keep\" and \"Copper "
           "Crown\".\n";
  };
  const std::string usage =
      "Usage: sample [FOLDER]\n       sample --help | --version\nTry \"sample --help\" for more.\n";
  struct Row {
    const char* what;
    std::vector<std::string> arguments;
    std::string folder;  // where the files go; "" for the current folder
    std::string err;     // on a wrong command line, when nothing is written
  };
  // The row with "practice" and "-x" matters most: the folder's name comes first and is good, yet
  // the unknown option must stop the program before it makes that folder.
  const Row rows[] = {
      {"none: the current folder", {}, "", ""},
      {"a folder, made", {"practice"}, "practice", ""},
      {"after --, a folder that begins with -", {"--", "-h"}, "-h", ""},
      {"-h, which sample doesn't know",
       {"-h"},
       "",
       "sample: unknown option \"-h\"; an answer that begins with - goes after --.\n" + usage},
      {"an unknown option beside a folder",
       {"practice", "-x"},
       "",
       "sample: unknown option \"-x\"; an answer that begins with - goes after --.\n" + usage},
      {"two folders", {"a", "b"}, "", "sample: too many arguments: it takes one folder.\n" + usage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string here = MakeTempFolder();
    // The line end sent here ends the wait that follows the message under the launcher.
    const Outcome outcome = RunProgram("sample", here, "\n", false, row.arguments);
    EXPECT_EQ(row.err, outcome.err);
    // An empty err marks a row that must succeed. Otherwise status 2 and an empty folder are
    // expected, so a folder made before the command line was checked would show up as a
    // difference.
    if (row.err.empty()) {
      // A double-click's window shows where the files went, and waits.
      const std::string shown = row.folder.empty() ? PathAsSeen(here) : row.folder;
      EXPECT_EQ(wrote(row.folder) + (UnderLauncher() ? "They are in the folder \"" + shown +
                                                           "\". Press Enter to close this window.\n"
                                                     : ""),
                outcome.out);
      EXPECT_EQ(0, outcome.status);
      EXPECT_EQ("", DiffFiles(written(row.folder), FilesIn(here)));
    } else {
      EXPECT_EQ("", outcome.out);
      EXPECT_EQ(2, outcome.status);
      EXPECT_EQ("", DiffFiles({}, FilesIn(here)));
    }
    fs::remove_all(here);
  }
}

// A window opened by a drop stays open until the user has read it, whatever the end.
class ArgumentsWait : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder();
    PutFiles(folder_, {{"img", TestImage()}});
  }
  void TearDown() override { fs::remove_all(folder_); }
  // The program has shown all it will and still runs until a key is pressed.
  void ExpectAKeyEnds(Session& session, int status) {
    // Checked before the key is sent: a program that ended by itself would otherwise look the same
    // as one that ended on the key. The status is compared after the wait, which must not change
    // it.
    EXPECT_TRUE(KeepsRunning(session));
    Send(session, "\n");
    EXPECT_TRUE(Ends(session));
    EXPECT_EQ(status, Close(session).status);
  }
  std::string folder_;
};

TEST_F(ArgumentsWait, AfterFinished) {
  Session session = Start("slotread", folder_, false, {"img", "Alpha"});
  // Waits for the last text the program shows, so that the check for a running program starts when
  // its work is done and not while it is still busy.
  ASSERT_TRUE(WaitForOut(session, "Alpha\nFinished.\n"));
  ExpectAKeyEnds(session, 0);
}

TEST_F(ArgumentsWait, AfterTheUsage) {
  // The folder holds no file "b", which doesn't matter: the third argument is refused before any
  // file is opened, and the status after the key is still 2.
  Session session = Start("imgwrap", folder_, false, {"b", "img", "extra"});
  ASSERT_TRUE(WaitForErr(session, "Try \"imgwrap --help\" for more.\n"));
  ExpectAKeyEnds(session, 2);
}

}  // namespace
