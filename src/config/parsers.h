// Value parsers shared by the configuration sections. Each returns an empty
// text on success or the error text to report; on error the target keeps its
// value unless noted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellox {

// "YES" 1, "NO" 0, any case.
std::string parse_yes_no(std::string_view keyword, std::string_view value, bool& flag);
// first word 0, second 1, any case.
std::string parse_choice2(std::string_view keyword, std::string_view value, const char* first,
                          const char* second, uint16_t& target);
// three words 0, 1, 2, any case.
std::string parse_choice3(std::string_view keyword, std::string_view value, const char* first,
                          const char* second, const char* third, uint16_t& target);
// Sort order list: one of SIZE, DATE, ALPHA, IGNORE (optionally "!" for
// descending) and optionally NEW. The order word is cleared first.
std::string parse_order(std::string_view value, uint16_t& order, bool& descending);
// TEXT 1, FIDO 2, ECHO 4, SQUISH 8, ORed into target.
std::string parse_msgtypes(std::string_view keyword, std::string_view value, uint16_t& target);
// SIZE 1, DATE 2, TIME 4, ORed into target; items before a bad one stay applied.
std::string parse_columns(std::string_view keyword, std::string_view value, uint16_t& target);

// Decimal conversion as atoi does it: leading white space skipped, stops at the
// first non-digit, no digits gives 0. Saturates at the int range.
int decimal_value(std::string_view value);
// Decimal number; false (out untouched) when the text holds no number.
bool scan_decimal(std::string_view value, int& out);
// C-style integer: decimal, "0x" hexadecimal or leading-zero octal.
bool scan_integer(std::string_view value, int& out);

// Comma-separated items, each trimmed; empty items are left out.
std::vector<std::string> split_list(std::string_view value);

// The common error texts.
std::string out_of_range(int value, std::string_view keyword);
std::string not_valid(std::string_view item, std::string_view keyword);
// The error text for the first "%" of a command template that starts none of
// the known placeholders (compared without regard to case), or empty.
std::string unknown_placeholder(std::string_view templ, std::string_view keyword,
                                const std::vector<std::string_view>& known);

// Field setters: cut to max characters (the field's room less its terminator).
void set_text(std::string& field, std::string_view value, size_t max);
void set_lower(std::string& field, std::string_view value, size_t max);
void set_upper(std::string& field, std::string_view value, size_t max);
// Lower case, cut, then a trailing separator added.
void set_dir(std::string& field, std::string_view value, size_t max);

}  // namespace pellox
