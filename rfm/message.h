// The library's one way of showing a message to the user: through the
// installed Message_Box_Handler (a modal box on Windows, standard error
// elsewhere), exactly once per failure.
#ifndef VORRASK_RFM_MESSAGE_H
#define VORRASK_RFM_MESSAGE_H

namespace vorrask::detail {

// Size of the buffer a message that names a file is formatted into.
constexpr int kMessageBufferSize = 512;

// GBK-encoded texts of the messages (code page 936).
namespace gbk {
// "文件 <%s> 不存在，请检查！"
extern const char kFileMissing[];
// "文件 <%s> 无写权限，请检查相关目录及文件的写权限！"
extern const char kFileNotWritable[];
// "文件 <%s> 格式错误，不是有效的RPC参数文件！"
extern const char kFileNotRpc[];
// "错误：摄影测量前方交汇需要至少两张影像！"
extern const char kIntersectionNeedsTwoImages[];
}  // namespace gbk

// Shows text through the installed handler.
void show_message(const char* text);

// Formats format (one %s) with path into a 512-byte buffer, truncating
// safely, and shows it.
void show_file_message(const char* format, const char* path);

}  // namespace vorrask::detail

#endif
