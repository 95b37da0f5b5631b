// Reading the variant arguments of the payment methods: the transaction type by the
// variant-type table, and the text of an argument that may be a string or a reference to
// one. Used on the control's thread by the methods and by Invoke.
#pragma once

#include <cstdint>

#include "platform/com/Variant.h"

namespace VariantArguments {

// The number a `type` argument stands for: one-byte values unsigned, 16-bit values
// unsigned, 32-bit values signed. False for any other variant type.
bool TypeNumber(const platform::VARIANT& value, std::int32_t* number);

// The string a variant holds directly or by reference; false for any other type and for a
// reference to a null string. A held null string is a valid, empty text.
bool Text(const platform::VARIANT& value, platform::BSTR* text);

}  // namespace VariantArguments
