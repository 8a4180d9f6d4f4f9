// What the sender may read of the receiver's sentences: no path of the receiver's application
// data, but that it is the receiving device's data that failed.

#include <gtest/gtest.h>

#include "transfer/receiver/receive_job.hpp"

namespace halcyonbay::transfer {
namespace {

TEST(WithoutDataPaths, NamesTheReceivingDevicesDataInPlaceOfItsPaths) {
  const std::filesystem::path data = "/home/ana/.local/share/org.halcyonbay.Halcyonbay";
  const std::string d = data.string();
  const struct {
    std::string text;
    std::string said;
  } cases[] = {
      {"Could not write " + d +
           "/transfer-checkpoints/0a1b.json: No space left on device (os "
           "error 28)",
       "Could not write the receiving device's application data: No space left on device (os "
       "error 28)"},
      {"Could not create " + d + "/transfer-checkpoints: File exists (os error 17)",
       "Could not create the receiving device's application data: File exists (os error 17)"},
      {"Could not keep the previous content of " + d + "/state.json as " + d +
           "/state.json.bak: Is a directory (os error 21)",
       "Could not keep the previous content of the receiving device's application data as the "
       "receiving device's application data: Is a directory (os error 21)"},
      // A full stop after the path ends the sentence.
      {"Restore " + d + "/state.json.bak.", "Restore the receiving device's application data."},
      // Another folder that only begins the same way is no part of it.
      {"Destination write failed: " + d + "2/a.txt", "Destination write failed: " + d + "2/a.txt"},
      {"Nothing of it here", "Nothing of it here"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(without_data_paths(c.text, data), c.said) << c.text;
  EXPECT_EQ(without_data_paths("Could not write /x", {}), "Could not write /x");
}

}  // namespace
}  // namespace halcyonbay::transfer
