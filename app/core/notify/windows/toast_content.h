// What a Windows toast of the program is made of, as plain text: its XML document and the checks
// of the identity it is shown under. No Windows and no Qt here, so it is built and tested on
// every platform.
#pragma once

#include <string>
#include <string_view>

namespace vantor::toasts {

// The sound the toast plays: the system's default notification sound.
inline constexpr std::string_view kToastSound = "ms-winsoundevent:Notification.Default";

// A generic toast (ToastGeneric) with two lines, the title first and the body second, and the
// default sound, neither looping nor silent; no buttons, inputs, images or progress bars.
// `title` and `body` are UTF-8 and are shown as plain text.
std::string toastXml(std::string_view title, std::string_view body);

// UTF-8 text as XML character data that is also safe inside quoted attribute values: markup
// characters and quotes escaped, characters XML cannot carry dropped, malformed UTF-8 replaced
// by U+FFFD.
std::string escapeXmlText(std::string_view utf8);

// An application user model identifier Windows accepts and that names one registry key: 1 to
// 128 characters of ASCII letters, digits, ".", "-" and "_".
bool isAppUserModelId(std::string_view id);

// A GUID written 8-4-4-4-12 in lower-case hexadecimal digits, without braces.
bool isActivatorGuid(std::string_view guid);

}  // namespace vantor::toasts
