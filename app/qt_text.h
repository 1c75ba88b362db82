// Texts of the logic modules and of the driver (8-bit) as the toolkit's strings.
#pragma once

#include <QString>
#include <string_view>

namespace app {

inline QString qtext(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace app
