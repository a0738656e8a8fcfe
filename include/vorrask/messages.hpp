// The library's messages in English. The message hook receives the library's
// own texts (GBK-encoded Chinese for the file and intersection messages); a
// front end that wants English shows the translation instead or beside them.
#ifndef VORRASK_MESSAGES_HPP
#define VORRASK_MESSAGES_HPP

#include <string>

#include "vorrask.h"

namespace vorrask {

// The English text of a message the library passed to the message hook, with
// the file it names; empty for a text the library does not produce.
VORRASK_API std::string english_message(const char* library_text);

}  // namespace vorrask

#endif
