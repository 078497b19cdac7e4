#include "platform/desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace vexo::platform {
namespace {

// The address reaches the opener as one argument, byte for byte: no shell ever sees it.
TEST(OpenWebAddress, PassesTheAddressAsOneArgument) {
  test::TempDir dir;
  const std::string opener = dir.File("fake-open");
  const std::string record = dir.File("record");
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << record << ".tmp'\nmv '"
                        << record << ".tmp' '" << record << "'\n";
  chmod(opener.c_str(), 0755);

  const std::string address =
      "https://example.org/a?b=1&c=$(touch " + dir.File("pwned") + ");d='e' f";
  ASSERT_EQ(OpenWebAddress(address.c_str(), opener.c_str()), 1);
  // The opener runs on its own; wait for its record.
  for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(record);
  std::string count, argument;
  std::getline(in, count);
  std::getline(in, argument);
  EXPECT_EQ(count, "1");
  EXPECT_EQ(argument, address);
  EXPECT_FALSE(std::filesystem::exists(dir.File("pwned")));
}

TEST(OpenWebAddress, MissingOpenerFails) {
  EXPECT_EQ(OpenWebAddress("https://example.org", "/no/such/opener"), 0);
}

}  // namespace
}  // namespace vexo::platform
