// Modules are found where the program keeps them, load once, and fail with the name of
// what is missing.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/program_module.h"
#include "sample_module.h"

namespace tessaweave {
namespace {

constexpr const char* kSample = "tessaweave-sample-module";
using Next = int (*)();

Next sample_next() { return reinterpret_cast<Next>(platform::program_module_symbol(kSample, "tw_sample_next")); }

TEST(ProgramModule, LoadsOnceAndKeepsTheModuleLoaded) {
  const Next first = sample_next();
  ASSERT_NE(first, nullptr);
  const int a = first();
  // The same loaded copy on a later look-up: its state goes on.
  const Next again = sample_next();
  EXPECT_EQ(again, first);
  EXPECT_EQ(again(), a + 1);
}

std::string failure_of(const std::string& module, const char* symbol) {
  try {
    platform::program_module_symbol(module, symbol);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(ProgramModule, NamesWhatIsMissing) {
  const std::string no_module = failure_of("tessaweave-no-such-module", "tw_sample_next");
  EXPECT_NE(no_module.find("tessaweave-no-such-module"), std::string::npos) << no_module;

  const std::string no_symbol = failure_of(kSample, "tw_no_such_entry");
  EXPECT_NE(no_symbol.find("tw_no_such_entry"), std::string::npos) << no_symbol;
  EXPECT_NE(no_symbol.find(kSample), std::string::npos) << no_symbol;

  // Only entries are visible from outside the module.
  EXPECT_NE(failure_of(kSample, "_Z13sample_helperi"), "");
  EXPECT_NE(failure_of(kSample, "sample_helper"), "");
}

struct RefusedTable {
  const char* entry;
  const char* reason;  // part of the refusal
};

TEST(ProgramModule, HandsOverTablesOfThisVersionAndLayoutOnly) {
  EXPECT_EQ(platform::program_module_table<test::SampleTable>(kSample, "tw_sample_table").answer, 42);
  const RefusedTable refused[] = {
      {"tw_sample_old_table", "is of version 0.9.0"},
      // Same version, as every build of a release: only the layout tells them apart.
      {"tw_sample_other_layout_table", "has table layout 4, the program needs layout 3"},
      {"tw_sample_unnumbered_table", "has an unnumbered table layout, the program needs layout 3"},
  };
  for (const auto& c : refused) {
    try {
      platform::program_module_table<test::SampleTable>(kSample, c.entry);
      ADD_FAILURE() << c.entry << ": the table was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.entry << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(kSample), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tessaweave
