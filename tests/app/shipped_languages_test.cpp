// The curatrix program end to end in the shipped languages: the translations beside the
// program, the language taken from the locale, the demo content installed on the console.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/file_util.h"
#include "platform/text.h"
#include "tests/support/demo_source_fixture.h"
#include "tests/support/test_support.h"

namespace curatrix {
namespace {

namespace fs = std::filesystem;

class ShippedLanguagesTest : public test::DemoSourceFixture {
  protected:
    void SetUp() override {
        DemoSourceFixture::SetUp();
        fs::copy(test::ShippedLanguagesDir(), dir_ / "program" / "Languages",
                 fs::copy_options::recursive);
        test::WriteFile(
            dir_ / "configuration.xml",
            "<Configuration><Gallery GUID=\"{6F1D2C0B-5A47-4E8B-9C3D-2B7A1E0F4C55}\">"
            "<Category ShortID=\"ARTS\" OrderString=\"1\" "
            "GUID=\"http://gallery.curatrix.invalid/categories/ARTS\"/></Gallery></Configuration>");
    }

    // The program under a locale that is only named, never generated.
    test::ProcessResult RunIn(const std::string& locale, std::vector<std::string> args) const {
        std::map<std::string, std::string> env = test::CuratrixEnvironment(dir_.path());
        env["LANG"] = locale;
        return test::RunProgram(test::CuratrixCommand(dir_.path(), std::move(args)), env);
    }

    fs::path gallery_ = dir_ / "gallery";
};

bool HasBidiControl(const std::string& text) {
    for (const char* mark : {"\u061c", "\u200e", "\u200f", "\u202a", "\u202b", "\u202c", "\u202d",
                             "\u202e", "\u2066", "\u2067", "\u2068", "\u2069"}) {
        if (text.find(mark) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The console progress, the collection titles, the summary, --list and --help speak the
// locale's language; both string packs of a collection are applied, so nothing is left to
// update; Arabic and Chinese come out as whole UTF-8 characters without direction marks.
TEST_F(ShippedLanguagesTest, AConsoleInstallSpeaksTheLocalesLanguage) {
    const struct {
        const char* locale;
        const char* installing;
        const char* title;
        const char* summary;
        const char* installed_state;
        const char* usage;
    } cases[] = {
        {"de_DE.UTF-8", "Wird installiert...", "Kunst und Werken", "Sammlungen: 1 installiert",
         "installiert", "Aufruf: curatrix"},
        {"es_ES.UTF-8", "Instalando...", "Artes y manualidades", "Colecciones: 1 instaladas",
         "instalada", "Uso: curatrix"},
        {"ar_EG.UTF-8", "جارٍ التثبيت...", "الفنون والحرف اليدوية", "المجموعات: 1 مثبتة", "مثبتة",
         "الاستخدام: curatrix"},
        {"zh_CN.UTF-8", "正在安装...", "美术与手工", "集合：已安装 1 个", "已安装",
         "用法：curatrix"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        fs::remove_all(gallery_);
        const auto install =
            RunIn(c.locale, {"/installsome", "/c", "ARTS", "/source", source_.string(),
                             "/destination", gallery_.string(), "--console"});
        EXPECT_EQ(install.exit_code, 0) << install.err;
        EXPECT_NE(install.err.find(std::string(c.installing) + " " + c.title + ": arts-shapes.zip"),
                  std::string::npos)
            << install.err;
        EXPECT_NE(install.err.find(c.summary), std::string::npos) << install.err;
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(install.err)), install.err);
        EXPECT_FALSE(HasBidiControl(install.err));

        const auto list = RunIn(
            c.locale, {"--list", "/source", source_.string(), "/destination", gallery_.string()});
        EXPECT_NE(list.out.find(c.title), std::string::npos) << list.out;
        EXPECT_NE(list.out.find(std::string("  ") + c.installed_state + "  "), std::string::npos)
            << list.out;

        const auto help = RunIn(c.locale, {"--help"});
        EXPECT_EQ(help.out.rfind(c.usage, 0), 0u) << help.out;
    }
    // The record of the package holds the folder titles of both packs.
    const auto records = ListFiles(gallery_ / "Uninstall", "imsmanifest*.xml");
    ASSERT_EQ(records.size(), 1u);
    const std::string record = test::ReadFile(records.front());
    EXPECT_NE(record.find("<lom:string language=\"de\">Kunst</lom:string>"), std::string::npos);
    EXPECT_NE(record.find("<lom:string language=\"es\">Arte</lom:string>"), std::string::npos);
}

}  // namespace
}  // namespace curatrix
