#include "ui/account/tests/settings_test_util.h"

#include "tests/support/test_env.h"
#include "tests/support/file_environment.h"

namespace settings_test {

namespace {

// One stand-in and one set of settings folders for the run: the client reads
// its origin once, and settings paths are fixed at first use.
class SettingsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        isolated_ = std::make_unique<IsolatedEnvironment>();
        standin_ = std::make_unique<StandIn>();
        ASSERT_TRUE(standin_->started());
        qputenv("ORVANE_API_ORIGIN", standin_->http_origin().toUtf8());
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvossa"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvossa"));
        QCoreApplication::setApplicationVersion(QStringLiteral("2.0.4"));
        QSettings().setValue(QStringLiteral("support/groupNumber"), QString::fromLatin1(kGroupNumber));
        instance_ = this;
    }
    void TearDown() override
    {
        standin_.reset();
        isolated_.reset();
    }
    static StandIn& standin() { return *instance_->standin_; }

private:
    std::unique_ptr<IsolatedEnvironment> isolated_;
    std::unique_ptr<StandIn> standin_;
    static inline SettingsEnvironment* instance_ = nullptr;
};

const auto* const settings_env = orvane::test::add_file_environment(__FILE__, new SettingsEnvironment);

}  // namespace

StandIn& standin()
{
    return SettingsEnvironment::standin();
}

}  // namespace settings_test
