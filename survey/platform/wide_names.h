// Names on Windows are UTF-16, and the system lets them hold surrogates
// that pair with nothing; the survey carries every name as bytes. WTF-8
// turns any UTF-16 into bytes and back without loss: proper text becomes
// its UTF-8, and a lone surrogate the three bytes UTF-8 would give its code
// point, which no proper text contains.
#pragma once

#include <string>
#include <string_view>

namespace hueward {

std::string Wtf8FromUtf16(std::u16string_view wide);

// The inverse for every string Wtf8FromUtf16 makes. Bytes that are no
// WTF-8 at all (not made here) each become U+FFFD.
std::u16string Utf16FromWtf8(std::string_view bytes);

}  // namespace hueward
