// The toolkit is set up once per test program: threads, logging and events
// need it.

#include <gtest/gtest.h>
#include <wx/init.h>

namespace {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(wxInitialize()); }
    void TearDown() override { wxUninitialize(); }
};

::testing::Environment* const wx_environment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace
