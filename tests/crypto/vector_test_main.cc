// main() of the test binaries whose cases are compiled for one vector
// backend's instruction set (TORVEL_TESTED_BACKEND names the backend). On a
// CPU that backend cannot run on, every case is skipped before any of the
// binary's vector code runs: a check at the top of each case would come too
// late, since the compiler may schedule a case's vector instructions ahead
// of it. This file itself is built without the vector flags.
#include <gtest/gtest.h>

#include "crypto/ed25519/backend/dispatch.h"

namespace {

namespace backend = torvel::ed25519::backend;
using namespace torvel::ed25519;

class RequiresTestedBackend : public testing::Environment {
 public:
  void SetUp() override {
    constexpr Backend TESTED = Backend::TORVEL_TESTED_BACKEND;
    if (!supported(TESTED)) GTEST_SKIP() << "this CPU cannot run the " << backend_name(TESTED) << " backend";
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new RequiresTestedBackend);  // gtest owns it
  return RUN_ALL_TESTS();
}
