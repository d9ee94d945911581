// The banner box: the rule lines, and the date line whose closing "*/" stays
// under those of the rules whatever the lengths of the host's date and time.
#include <string>

#include "qxtra/format/Banner.h"
#include "tests/format/WriterFixture.h"

namespace {

const std::wstring Rule = L"/*" + std::wstring(51, L'-') + L"*/";

class BannerTest : public WriterTest {
protected:
    ~BannerTest() override { QxshrConfigure(nullptr); }
    std::wstring BannerWith(const wchar_t* date, const wchar_t* time) {
        QxshrSettings settings{};
        settings.FixedDate = date;
        settings.FixedTime = time;
        QxshrConfigure(&settings);
        ClearLog();
        WriteBanner(Context());
        return Log();
    }
};

TEST_F(BannerTest, DateLineLayout) {
    struct Case {
        const wchar_t* Date;
        const wchar_t* Time;
        std::wstring DateLine;   // without its closing "*/\r\n"
    } cases[] = {
        {L"12/31/2024", L"23:59:58", L"/*" + std::wstring(17, L' ') + L"12/31/2024  23:59" +
                                         std::wstring(17, L' ')},
        // A short time stands right-aligned in its five columns.
        {L"12/31/2024", L"9:05", L"/*" + std::wstring(17, L' ') + L"12/31/2024   9:05" +
                                     std::wstring(17, L' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.Date));
        ASSERT_EQ(53u, c.DateLine.size());
        EXPECT_LOG(L"\r\n" + Rule + L"\r\n" + c.DateLine + L"*/\r\n" + Rule,
                   BannerWith(c.Date, c.Time));
    }
}

TEST_F(BannerTest, WithoutSinkWritesNothing) {
    Context()->Output = nullptr;
    EXPECT_LOG(L"", BannerWith(L"12/31/2024", L"23:59:58"));
}

}  // namespace
