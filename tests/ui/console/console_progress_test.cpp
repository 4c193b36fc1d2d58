#include "ui/console/console_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/gallery_collection.h"
#include "engine/gallery_observer.h"
#include "i18n/gui_lang.h"
#include "platform/text.h"
#include "ui/console/terminal_columns.h"

namespace curatrix {
namespace {

TEST(TerminalColumns, CountsWideCharactersTwiceAndCombiningMarksNever) {
    const struct {
        const char* text;
        std::size_t columns;
    } cases[] = {
        {"", 0},
        {"Galerie", 7},
        {"Größe", 5},
        {"e\u0301", 1},   // e + combining acute
        {"图库内容", 8},  // Chinese: two columns each
        {"مَعرض", 4},      // Arabic letters; the fatha takes no column
        {"\xff"
         "a",
         2},  // a malformed byte stands for itself
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalColumns(c.text), c.columns) << c.text;
    }
}

TEST(TerminalColumns, TruncationCutsBetweenWholeCharacters) {
    EXPECT_EQ(TruncateToColumns("图库内容", 5), "图库");
    EXPECT_EQ(TruncateToColumns("图库内容", 8), "图库内容");
    // The vowel sign stays with its letter.
    EXPECT_EQ(TruncateToColumns("مَعرض", 1), "مَ");
    EXPECT_EQ(TruncateToColumns("Größe", 3), "Grö");
}

// The redrawn line of a terminal in a right-to-left or East Asian language: whole characters
// within one row, and no direction marks of its own.
TEST(ConsoleProgressLine, ALongTitleFitsOneRowInWholeCharacters) {
    for (const char* title :
         {"الفنون والحرف اليدوية للمرحلة الابتدائية والمتوسطة والثانوية ومعلميها",
          "艺术与手工艺：小学、初中和高中的教学资源以及教师用的课堂活动与练习材料汇编"}) {
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* stream = open_memstream(&buffer, &size);
        ASSERT_NE(stream, nullptr);
        {
            CGalleryCollection collection;
            collection.titles().Add(CurrentContentLanguage(), title);
            ConsoleProgress progress(stream, true);
            progress.Progress(kStatusDownloading, &collection, "/tmp/arts-shapes.zip", 30, 50);
        }
        std::fclose(stream);
        const std::string written(buffer, size);
        std::free(buffer);
        const std::string line = written.substr(written.find("\033[K") + 3);
        EXPECT_LE(TerminalColumns(line), 100u) << line;
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(line)), line);  // no character was cut in two
        EXPECT_NE(line.find(std::string(title).substr(0, 12)), std::string::npos) << line;
        for (const char* mark : {"\u200e", "\u200f", "\u202a", "\u202b", "\u2066", "\u2067"}) {
            EXPECT_EQ(line.find(mark), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace curatrix
