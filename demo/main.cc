// demo: both roads on the sample, from backup to backup, with the answers piped in.
//
// Usage: demo SAMPLE IMGUNWRAP SLOTLIST SLOTREAD SLOTWRITE IMGWRAP FOLDER. Writes the sample
// into a fresh FOLDER and walks the short road on its backup itself: lists its gametypes with
// slotlist, takes "Tide Run" out with slotread, changes one byte of its second file and puts
// it back with slotwrite, which writes the new backup. It checks that the new backup differs
// from the old one in that byte alone, and says where. Then it walks the long road through
// the raw image: imgunwrap, slotlist, slotread, the same edit and slotwrite on the image,
// imgwrap; and checks that both roads gave the same new backup, byte for byte. Last it takes
// every gametype out of the backup in one run (slotread --all), edits two of them and puts
// both back in one run and one copy (slotwrite BACKUP GAMETYPE GAMETYPE), and checks that the
// new backup differs in those two bytes alone and is the one that slotwrite run for each in
// turn gives. It shows each dialogue as a user would see it. Exit status 1 if anything went
// otherwise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "builder/image_builder.h"
#include "core/layout.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "demo: " << message << std::endl;
  std::exit(1);
}

// The byte of "Tide Run/data.bin" that the demo edits.
constexpr std::size_t edited_at = 10;

std::string Hex(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Runs one program in the current folder with `answers` as its console input and
// `arguments` on its command line, and shows its dialogue with each answer where the user
// would have typed it; the program shows the arguments' answers itself.
void RunShowingDialogue(const std::string& program, const std::vector<std::string>& prompts,
                        const std::vector<std::string>& answers,
                        const std::vector<std::string>& arguments = {}) {
  WriteWholeFile("../answers.txt", [&] {
    std::string text;
    for (const std::string& answer : answers) text += answer + "\n";
    return text + "\n";  // the key that ends the run
  }());
  std::cout << std::flush;
  std::string typed = fs::path(program).filename().string();
  std::string command = "\"" + program + "\"";
  for (const std::string& argument : arguments) {
    const bool quoted = argument.find(' ') != std::string::npos;
    typed += quoted ? " \"" + argument + "\"" : " " + argument;
    command += " \"" + argument + "\"";
  }
  command += " < ../answers.txt > ../output.txt 2> ../errors.txt";
  const int status = std::system(command.c_str());
  const std::string output = ReadWholeFile("../output.txt");
  const std::string errors = ReadWholeFile("../errors.txt");

  std::cout << "\n> " << typed << "\n";
  std::size_t at = 0;
  for (std::size_t k = 0; k < prompts.size(); ++k) {
    const std::size_t found = output.find(prompts[k], at);
    if (found == std::string::npos) break;
    std::cout << output.substr(at, found + prompts[k].size() - at) << answers[k] << "\n";
    at = found + prompts[k].size();
  }
  std::cout << output.substr(at) << errors << "(Enter)\n";
  if (status != 0) Fail(program + " did not finish well.");
}

// The edit a user would make with a hex editor: one byte of the gametype section of the
// extracted gametype. Returns the byte's new value.
unsigned char EditOneByte(const std::string& gametype = "Tide Run") {
  const std::string edited = gametype + "/data.bin";
  std::string data = ReadWholeFile(edited);
  if (data.size() != gametype_section_length) Fail("slotread did not write " + edited + ".");
  const unsigned char old_byte = static_cast<unsigned char>(data[edited_at]);
  const unsigned char new_byte = static_cast<unsigned char>(old_byte ^ 0x40);
  data[edited_at] = static_cast<char>(new_byte);
  WriteWholeFile(edited, data);
  std::cout << "\nEdited byte " << edited_at << " of \"" << edited << "\": " << Hex(old_byte)
            << " -> " << Hex(new_byte) << "\n";
  return new_byte;
}

// Shows where the new backup differs from the old one; ends the demo unless it is the
// edited bytes alone, one in each of `edited` (its new value in `new_bytes`), in image order.
void ShowTheEdits(const std::string& old_backup, const std::string& new_backup,
                  const std::vector<std::string>& edited,
                  const std::vector<unsigned char>& new_bytes) {
  if (new_backup.size() != old_backup.size()) Fail("the new backup has another size.");
  std::cout << "\nThe new backup \"New version of sample.whx\" against \"sample.whx\":\n";
  std::vector<unsigned char> found;
  for (std::uint64_t at = 0; at < old_backup.size(); ++at) {
    if (old_backup[at] == new_backup[at]) continue;
    found.push_back(static_cast<unsigned char>(new_backup[at]));
    const std::uint64_t in_image = at - whx_header_size;
    std::cout << "  byte " << at << " differs: " << Hex(static_cast<unsigned char>(old_backup[at]))
              << " -> " << Hex(static_cast<unsigned char>(new_backup[at])) << " (byte " << in_image
              << " of the image: block " << in_image / bytes_per_block << ", byte "
              << in_image % bytes_per_block << " of it)\n";
  }
  if (found != new_bytes) Fail("the new backup should differ in the edited bytes alone.");
  std::string files;
  for (std::size_t k = 0; k < edited.size(); ++k) {
    files += (k == 0 ? "" : k + 1 == edited.size() ? " and " : ", ") + ("\"" + edited[k] + "\"");
  }
  std::cout << (edited.size() == 1 ? "That is the one byte edited in "
                                   : "Those are the bytes edited in ")
            << files << "; every other byte of the backup is as it was.\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) Fail("usage: demo SAMPLE IMGUNWRAP SLOTLIST SLOTREAD SLOTWRITE IMGWRAP FOLDER");
  const std::string sample = fs::absolute(argv[1]).string();
  const std::string imgunwrap = fs::absolute(argv[2]).string();
  const std::string slotlist = fs::absolute(argv[3]).string();
  const std::string slotread = fs::absolute(argv[4]).string();
  const std::string slotwrite = fs::absolute(argv[5]).string();
  const std::string imgwrap = fs::absolute(argv[6]).string();
  const fs::path folder = fs::absolute(argv[7]);

  fs::remove_all(folder);
  fs::create_directories(folder / "work");
  fs::current_path(folder / "work");
  std::cout << "The demo works in " << fs::current_path().string() << std::endl;
  if (std::system(("\"" + sample + "\"").c_str()) != 0) Fail("the sample was not written.");

  // The short road: the backup itself is the image that slotlist, slotread and slotwrite
  // take, and slotwrite's new version of it is the new backup.
  const std::string backup = "sample.whx";
  const std::string new_backup = "New version of sample.whx";
  const std::string image_prompt = "Raw binary image name: \n";
  const std::vector<std::string> slot_prompts = {image_prompt, "Vela Gametype name: \n"};
  std::cout << "\nThe short road, on the backup itself:\n";
  RunShowingDialogue(slotlist, {image_prompt}, {backup});
  RunShowingDialogue(slotread, slot_prompts, {backup, "Tide Run"});
  const unsigned char new_byte = EditOneByte();
  RunShowingDialogue(slotwrite, slot_prompts, {backup, "Tide Run"});
  const std::string old_bytes = ReadWholeFile(backup);
  const std::string short_road_bytes = ReadWholeFile(new_backup);
  ShowTheEdits(old_bytes, short_road_bytes, {"Tide Run/data.bin"}, {new_byte});
  const std::string set_aside = "Short road.whx";
  std::error_code error;
  fs::rename(new_backup, set_aside, error);
  if (error) Fail("the short road's new backup could not be set aside.");
  std::cout << "\nSet \"" << new_backup << "\" aside as \"" << set_aside
            << "\": imgwrap writes that name too.\n";

  // The long road, through the raw image: the image comes out of the backup and goes back in.
  std::cout << "\nThe long road, through the raw image:\n";
  RunShowingDialogue(imgunwrap, {"What is the WHX backup of the disk called? "}, {backup});
  const std::string image = "Raw binary image of sample.whx";
  if (ReadWholeFile(image) != ReadWholeFile("sample.bin")) {
    Fail("imgunwrap did not give the sample's image.");
  }
  std::cout << "\n\"" << image << "\" is sample.bin, byte for byte.\n";
  RunShowingDialogue(slotlist, {image_prompt}, {image});
  RunShowingDialogue(slotread, slot_prompts, {image, "Tide Run"});
  EditOneByte();
  RunShowingDialogue(slotwrite, slot_prompts, {image, "Tide Run"});
  RunShowingDialogue(imgwrap,
                     {"What is the original WHX backup of the disk called? ",
                      "What is the new raw binary image name? "},
                     {backup, "New version of " + image});

  if (ReadWholeFile(image) != SampleImage() || ReadWholeFile(backup) != old_bytes ||
      old_bytes != SampleWhxHeader() + SampleImage()) {
    Fail("an input was changed.");
  }
  if (ReadWholeFile(new_backup) != short_road_bytes) {
    Fail("the two roads gave different new backups.");
  }
  std::cout << "\nThe long road's \"" << new_backup << "\" is \"" << set_aside
            << "\", byte for byte: both roads give the same new backup.\n";

  // Several gametypes in one pass: all of them out in one run, two edited and put back in
  // one run and one copy.
  std::cout << "\nEvery gametype out of the backup, then two of them back, each in one run:\n";
  fs::remove(new_backup, error);
  RunShowingDialogue(slotread, {image_prompt}, {backup}, {"--all"});
  const std::vector<std::string> two = {"Tide Run", "Copper Crown"};
  std::vector<unsigned char> new_bytes;
  for (const std::string& gametype : two) new_bytes.push_back(EditOneByte(gametype));
  std::vector<std::string> arguments = {backup};
  arguments.insert(arguments.end(), two.begin(), two.end());
  RunShowingDialogue(slotwrite, {}, {}, arguments);
  const std::string both_bytes = ReadWholeFile(new_backup);
  ShowTheEdits(old_bytes, both_bytes, {"Tide Run/data.bin", "Copper Crown/data.bin"}, new_bytes);
  // The same edits, one slotwrite run for each, the second on the first one's new version.
  fs::rename(new_backup, "Both at once.whx", error);
  if (error) Fail("the new backup could not be set aside.");
  std::string image_of_step = backup;
  for (const std::string& gametype : two) {
    const std::string command = "\"" + slotwrite + "\" \"" + image_of_step + "\" \"" + gametype +
                                "\" < /dev/null > ../output.txt 2> ../errors.txt";
    if (std::system(command.c_str()) != 0) Fail("slotwrite did not finish well.");
    const std::string step = "After " + gametype + ".whx";
    fs::rename("New version of " + image_of_step, step, error);
    if (error) Fail("a new backup could not be set aside.");
    image_of_step = step;
  }
  if (ReadWholeFile(image_of_step) != both_bytes) {
    Fail("slotwrite of both gave another new backup than slotwrite of each in turn.");
  }
  std::cout << "\nslotwrite run for \"" << two[0] << "\", then on its new version for \"" << two[1]
            << "\", gives that new backup too, byte for byte, but copies the disk twice.\n";
  return 0;
}
