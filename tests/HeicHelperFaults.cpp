// Linked into every test executable that links the image library (see
// vantorelle_check_heic_helpers): a test during which a HEIC encoder helper
// of the shared service failed by its own fault (ended with a non-zero
// exit, such as a sanitizer's report, or by a signal the service did not
// send, or answered with what is not a coded picture) fails, so the
// sanitizer builds check the helper's code as they check the program's.
// The service's own kills (a helper past its time on a loaded machine) fail
// nothing. Services a test makes for itself are its own to check.

#include "platform/image/internal/HeicEncoderHelper.h"

#include <gtest/gtest.h>

namespace {

class HeicHelperFaultCheck : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { before_ = faults(); }
    // Called before the result is printed, so the failure is the test's.
    void OnTestEnd(const testing::TestInfo&) override {
        const int during = faults() - before_;
        if (during > 0)
            ADD_FAILURE() << during << " HEIC encoder helper(s) failed during this test (see the "
                          << "\"HEIC encoder helper ... failed\" lines on stderr)";
    }
    static int faults() { return image::internal::HeicEncoderService::shared().helperFaults(); }
    int before_ = 0;
};

const bool installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new HeicHelperFaultCheck);
    return true;
}();

} // namespace
