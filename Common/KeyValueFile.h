// Key-value files: the small text configuration files of the system
// ("key=value" lines; blanks around key and value ignored; later lines win;
// lines without "=" ignored), such as the service's ZOVFltSvc.conf.
//
// Stateless; any thread (each call reads the file anew).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zov {

// The value of `key` in the file at `path`; nullopt when the file or the
// key is missing.
std::optional<std::string> ReadKeyValue(const std::string& path, std::string_view key);

}  // namespace zov
