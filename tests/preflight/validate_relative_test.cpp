/*
 * Runs validate_relative over one table of paths, each path once without and once with the Windows
 * rules, and compares the outcome with the exact sentence its row expects. Several rows are
 * generated at run time because they sit on a byte limit, such as a component of 255 bytes or a
 * path of 4,096. Where a path breaks more than one rule, the expected sentence also fixes which
 * check comes first, so reordering the checks shows up here as a different message.
 */
#include "preflight/validate_relative.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halcyonbay::preflight {
namespace {

// The two expectations are independent: a row may be accepted without the Windows rules and
// refused with them, or be refused under both with different sentences.
struct Case {
  std::string path;
  std::string plain;    // expected error without the Windows rules; empty means accepted
  std::string windows;  // expected error with them
};

const std::string kUnsafe = "Unsafe relative path: ";
const std::string kControl = "Control characters in filename: ";
const std::string kLong = "Filename is too long: ";
std::string windows_error(const std::string& path) {
  return "Windows-incompatible filename: " + path + ". Rename it before sending.";
}

std::vector<Case> cases() {
  std::string max(255, 'a');
  std::string over(256, 'a');
  // The accented letter takes two bytes in UTF-8, so this name has only 128 characters but 256
  // bytes. Its refusal shows that the limit of 255 counts bytes, not characters.
  std::string two_byte_over;
  for (int i = 0; i < 128; ++i)
    two_byte_over += "\u00e9";  // 256 bytes
  // 4,096 bytes of one-byte components pass; one byte more fails, named by its first 120 bytes.
  std::string deepest;
  // The size grows in steps of two, so the loop stops at 4,096 bytes with a slash at the end.
  // Cutting to 4,095 drops that slash and the added b makes 4,096 again, now ending in the
  // component "ab" instead of an empty one.
  while (deepest.size() < 4'095)
    deepest += "a/";
  deepest.resize(4'095);
  deepest += "b";
  const std::string too_deep = deepest + "c";
  const std::string kTooDeep =
      "Path is longer than 4,096 bytes: " + too_deep.substr(0, 120) + "\u2026";
  const std::string kReserved = "Name is reserved for temporary files: ";
  // The row with the zero byte passes its length, 8, because a bare literal would end at that byte
  // and test the path "nul" instead. COM0, COM10 and CONSOLE are near misses that show the
  // reserved names are matched whole.
  std::vector<Case> table = {
      {"folder/file.txt", "", ""},
      {deepest, "", ""},
      {too_deep, kTooDeep, kTooDeep},
      // Checked before anything that would repeat the whole path.
      {too_deep + "/..", kTooDeep, kTooDeep},
      {"a/.keelwaycourier-1234.part", kReserved + "a/.keelwaycourier-1234.part. Rename it first.",
       kReserved + "a/.keelwaycourier-1234.part. Rename it first."},
      {".KeelwayCourier-write-check-1/x",
       kReserved + ".KeelwayCourier-write-check-1/x. Rename it first.",
       kReserved + ".KeelwayCourier-write-check-1/x. Rename it first."},
      {"keelwaycourier-1.part", "", ""},
      {"x.keelwaycourier-1.part", "", ""},
      {"a", "", ""},
      {"", kUnsafe, kUnsafe},
      {"/abs", kUnsafe + "/abs", kUnsafe + "/abs"},
      {"trailing/", kUnsafe + "trailing/", kUnsafe + "trailing/"},
      {"double//slash", kUnsafe + "double//slash", kUnsafe + "double//slash"},
      {"./a", kUnsafe + "./a", kUnsafe + "./a"},
      {"a/../b", kUnsafe + "a/../b", kUnsafe + "a/../b"},
      {"..", kUnsafe + "..", kUnsafe + ".."},
      {"back\\slash", kUnsafe + "back\\slash", kUnsafe + "back\\slash"},
      {std::string("nul\0byte", 8), kUnsafe + std::string("nul\0byte", 8),
       kUnsafe + std::string("nul\0byte", 8)},
      {"bad\xff", kUnsafe + "bad\xff", kUnsafe + "bad\xff"},
      // The empty component is found before the control character in an earlier component.
      {"ctl\x01/x/", kUnsafe + "ctl\x01/x/", kUnsafe + "ctl\x01/x/"},
      {"tab\there", kControl + "tab\there", kControl + "tab\there"},
      {"del\x7f", kControl + "del\x7f", kControl + "del\x7f"},
      {"next\u0085line", kControl + "next\u0085line", kControl + "next\u0085line"},
      {"nbsp\u00a0ok", "", ""},
      {max, "", ""},
      {"dir/" + over, kLong + "dir/" + over, kLong + "dir/" + over},
      {two_byte_over, kLong + two_byte_over, kLong + two_byte_over},
      // Control characters are checked before the length of the same component.
      {over + "\x02", kControl + over + "\x02", kControl + over + "\x02"},
      // The Windows rules.
      {"CON", "", windows_error("CON")},
      {"dir/con.txt", "", windows_error("dir/con.txt")},
      {"Con .log", "", windows_error("Con .log")},
      {"COM1", "", windows_error("COM1")},
      {"lpt9.log", "", windows_error("lpt9.log")},
      {"CONOUT$", "", windows_error("CONOUT$")},
      {"conin$.x", "", windows_error("conin$.x")},
      {"prn", "", windows_error("prn")},
      {"aux.tar.gz", "", windows_error("aux.tar.gz")},
      {"Nul", "", windows_error("Nul")},
      {"COM\u00b9", "", windows_error("COM\u00b9")},
      {"lpt\u00b3.txt", "", windows_error("lpt\u00b3.txt")},
      {"COM0", "", ""},
      {"COM10", "", ""},
      {"COM\u2074", "", ""},
      {"CONSOLE", "", ""},
      {" CON", "", ""},
      {"trailing.", "", windows_error("trailing.")},
      {"trailing ", "", windows_error("trailing ")},
      {"a:b", "", windows_error("a:b")},
      {"why?", "", windows_error("why?")},
      {"x<y", "", windows_error("x<y")},
      {"x>y", "", windows_error("x>y")},
      {"say \"hi\"", "", windows_error("say \"hi\"")},
      {"a|b", "", windows_error("a|b")},
      {"star*", "", windows_error("star*")},
      // The first failing component decides; its message names the whole path.
      {"ok/a:b/tab\t", kControl + "ok/a:b/tab\t", windows_error("ok/a:b/tab\t")},
  };
  return table;
}

TEST(ValidateRelativeTest, AcceptsOrRefusesEveryPathWithItsSentence) {
  for (const Case& c : cases()) {
    for (bool windows : {false, true}) {
      const std::string& expected = windows ? c.windows : c.plain;
      Status result = validate_relative(c.path, windows);
      if (expected.empty()) {
        // The message after the macro is evaluated only when the check fails, so error() is not
        // read for an accepted path.
        EXPECT_TRUE(result.ok()) << "path '" << c.path << "' windows=" << windows << ": "
                                 << result.error().message;
      } else {
        // This one is fatal because the next line reads the error, which exists only after a
        // refusal. The first path wrongly accepted therefore ends the whole test.
        ASSERT_FALSE(result.ok()) << "path '" << c.path << "' windows=" << windows;
        EXPECT_EQ(result.error().message, expected) << "windows=" << windows;
      }
    }
  }
}

}  // namespace
}  // namespace halcyonbay::preflight
