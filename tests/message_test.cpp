// The message hook and its default handler.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/message_capture.h"
#include "rfm/message.h"
#include "rfm/vorrask.h"
#include "vorrask/messages.hpp"

namespace {
// Exercises the replaceable message handler, the texts the default one writes to standard error,
// and the translation of library messages into English. Messages go to whichever handler is
// installed, which is state shared across the process, so a test that swaps it has to put the old
// one back. The later tests read the output either by capturing standard error or through a
// capture fixture. The counter shows whether the custom handler was reached.
int g_calls = 0;
void counting(const char*) { ++g_calls; }
}  // namespace

TEST(MessageHook, InstallReturnsThePreviousHandlerAndNullRestoresTheDefault) {
    const Message_Box_Handler original = Set_Message_Box_Handler(&counting);
    EXPECT_NE(original, nullptr);
    // Installing the same handler again returns it, which shows that the first call took effect.
    EXPECT_EQ(Set_Message_Box_Handler(&counting), &counting);
    g_calls = 0;
    vorrask::detail::show_message("x");
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(Set_Message_Box_Handler(nullptr), &counting);
    // Getting the original back as the previous handler proves that null had reinstated it; this
    // holds only if the default was installed when the test began.
    EXPECT_EQ(Set_Message_Box_Handler(original), original);  // the default again
    testing::internal::CaptureStderr();
    vorrask::detail::show_message("plain text");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "plain text\n");
    // Still 1: the second message went to the default handler, which also added the newline.
    EXPECT_EQ(g_calls, 1);
}

// The constants are GBK bytes while the expected literals are UTF-8, so the comparison covers the
// conversion as well as the inserted file name.
TEST(MessageHook, DefaultHandlerWritesGbkTextsAsUtf8ToStandardError) {
    testing::internal::CaptureStderr();
    vorrask::detail::show_file_message(vorrask::detail::gbk::kFileMissing, "a.rpc");
    vorrask::detail::show_message(vorrask::detail::gbk::kIntersectionNeedsTwoImages);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "文件 <a.rpc> 不存在，请检查！\n"
              "错误：摄影测量前方交汇需要至少两张影像！\n");
}

TEST(MessageHook, TheWriteMessageAndTheFormatMessageReadAsIntended) {
    testing::internal::CaptureStderr();
    vorrask::detail::show_file_message(vorrask::detail::gbk::kFileNotWritable, "out/b.rpc");
    vorrask::detail::show_file_message(vorrask::detail::gbk::kFileNotRpc, "c.txt");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "文件 <out/b.rpc> 无写权限，请检查相关目录及文件的写权限！\n"
              "文件 <c.txt> 格式错误，不是有效的RPC参数文件！\n");
}

TEST(MessageHook, AFileNameIsCutAt511BytesAndPercentSignsStayLiteral) {
    fixtures::MessageCapture capture;
    vorrask::detail::show_file_message(vorrask::detail::gbk::kFileMissing, std::string(2000, '%').c_str());
    ASSERT_EQ(capture.messages().size(), 1u);
    // The limit applies to the whole message, including the text before the name.
    EXPECT_EQ(capture.messages()[0].size(), 511u);
    // The name starts at byte 6: two Chinese characters of two bytes each in GBK, a space and "<".
    // Had the name been used as a format, pairs of percent signs would have collapsed.
    EXPECT_EQ(capture.messages()[0].substr(6, 10), std::string(10, '%'));
}

TEST(EnglishMessages, EachLibraryTextHasItsEnglishWithTheFileItNames) {
    using vorrask::detail::gbk::kFileMissing;
    fixtures::MessageCapture capture;
    struct Case {
        const char* format;
        const char* path;
        const char* english;
    };
    // The third name contains angle brackets itself, so its end cannot be taken from the first
    // ">". A null path marks a text that names no file.
    const Case cases[] = {
        {vorrask::detail::gbk::kFileMissing, "dir/a b.rpc", "file <dir/a b.rpc> does not exist; please check"},
        {vorrask::detail::gbk::kFileNotWritable, "out/b.rpc",
         "file <out/b.rpc> cannot be written; please check that its folder and the file are writable"},
        {vorrask::detail::gbk::kFileNotRpc, "<odd>.txt", "file <<odd>.txt> is not a valid RPC parameter file"},
        {vorrask::detail::gbk::kIntersectionNeedsTwoImages, nullptr,
         "error: a photogrammetric space intersection needs at least two images"},
    };
    for (const Case& c : cases) {
        if (c.path)
            vorrask::detail::show_file_message(c.format, c.path);
        else
            vorrask::detail::show_message(c.format);
        ASSERT_FALSE(capture.messages().empty());
        // The capture lasts for the whole loop, so the last message is the one this case produced.
        EXPECT_EQ(vorrask::english_message(capture.messages().back().c_str()), c.english);
    }
    // Unknown text and null both give an empty string.
    EXPECT_EQ(vorrask::english_message("not a library text"), "");
    EXPECT_EQ(vorrask::english_message(nullptr), "");
}
