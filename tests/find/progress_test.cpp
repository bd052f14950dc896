// What velmar-find writes on standard error while it works: file names with
// control bytes are escaped in every progress style, and every skip counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/find/progress.h"

using namespace velmar::find;

namespace {

// ensures: returns the offset of the first control byte of `text` (C0, DEL,
//          or a C1 control in UTF-8), or std::string::npos when it has none.
std::size_t first_control_byte(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1)
            return i;
    }
    return std::string::npos;
}

// The reverse of the escapes: \a..\r by name, \ooo in octal; any other
// backslash is a byte of its own.
std::string unescape(const std::string& shown)
{
    const std::string named = "abtnvfr";
    std::string text;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::size_t name = i + 1 < shown.size() ? named.find(shown[i + 1]) : std::string::npos;
        const bool octal = i + 3 < shown.size() && shown.find_first_not_of("01234567", i + 1) > i + 3;
        if (shown[i] == '\\' && name != std::string::npos) {
            text += static_cast<char>(7 + name);
            ++i;
        } else if (shown[i] == '\\' && octal) {
            text += static_cast<char>(std::stoi(shown.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            text += shown[i];
        }
    }
    return text;
}

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string contents(std::FILE* file)
{
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

}  // namespace

TEST(EscapeControlBytes, WritesControlBytesAsCEscapesAndLeavesTheRest)
{
    struct case_ {
        std::string text, shown;
    };
    const std::vector<case_> cases = {
        {"photos/a b.jpg", "photos/a b.jpg"},
        {"caf\xc3\xa9 \\n 'x' \"y\".png", "caf\xc3\xa9 \\n 'x' \"y\".png"},  // no control byte
        {"new\nline.png", "new\\nline.png"},
        {"\x1b[31mred\x1b[0m", "\\033[31mred\\033[0m"},
        {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
        {std::string("nul\0x", 5), "nul\\000x"},
        {"\x01\x1f\x7f", "\\001\\037\\177"},
        {"csi\xc2\x9b" "2J", "csi\\302\\2332J"},
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},  // U+00A0 is no control
        {"cut\xc2", "cut\xc2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape_control_bytes(c.text), c.shown) << c.shown;
}

TEST(EscapeControlBytes, NoControlByteSurvivesAndTheEscapesGoBack)
{
    // Every byte alone, after 0xC2 (the lead byte of the C1 controls) and
    // between letters.
    for (int byte = 0; byte < 256; ++byte) {
        const std::string b(1, static_cast<char>(byte));
        for (const std::string& text : {b, "\xc2" + b, "x" + b + "y", b + b}) {
            const std::string shown = escape_control_bytes(text);
            EXPECT_EQ(first_control_byte(shown), std::string::npos) << byte;
            EXPECT_EQ(unescape(shown), text) << byte;
            if (first_control_byte(text) == std::string::npos) {
                EXPECT_EQ(shown, text) << byte;
            }
        }
    }
}

TEST(Progress, EveryStyleEscapesNamesAndCountsEverySkip)
{
    const std::string name = "a\nb\x1b[2J.png";
    for (const progress_style style :
         {progress_style::quiet, progress_style::lines, progress_style::terminal}) {
        SCOPED_TRACE(static_cast<int>(style));
        const std::unique_ptr<std::FILE, file_closer> out(std::tmpfile());
        ASSERT_TRUE(out);
        {
            progress report(style, 2, out.get());
            report.skipped_while_listing("locked\tfolder", "Permission denied");
            report.starting(name);
            report.processed(name, 1);
            report.starting("x\r");
            report.skipped("x\r", "damaged");
            report.finished();
            EXPECT_EQ(report.skipped_count(), 2u);
        }
        std::string text = contents(out.get());
        // The terminal style's own redraws are the only control bytes left.
        for (std::size_t at; (at = text.find("\r\x1b[K")) != std::string::npos;)
            text.erase(at, 4);
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        EXPECT_EQ(first_control_byte(text), std::string::npos) << text;

        EXPECT_NE(text.find("velmar-find: skipped locked\\tfolder: Permission denied"),
                  std::string::npos) << text;
        EXPECT_NE(text.find("velmar-find: skipped x\\r: damaged"), std::string::npos) << text;
        EXPECT_EQ(text.find("velmar-find: 1/2 a\\nb\\033[2J.png: 1 face") != std::string::npos,
                  style == progress_style::lines) << text;
        EXPECT_EQ(text.find("a\\nb\\033[2J.png") != std::string::npos,
                  style != progress_style::quiet) << text;
        EXPECT_EQ(text.find("velmar-find: 2 images, 1 faces, 2 skipped, ") != std::string::npos,
                  style != progress_style::quiet) << text;
    }
}
