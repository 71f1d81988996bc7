#pragma once

// Numbers in the files handed out as the file wrote them. PDFium reads every number with a fraction in
// single precision, and its whole save writes each back with nine digits: a /FontMatrix of 0.001 comes
// out as .00100000005 and 123.456789 as 123.456787, and other readers then split the words set in such a
// font elsewhere. The value PDFium holds is the single-precision one nearest to what the file said, so the
// shortest decimal that reads as that value is what the file said wherever the file said no more than
// single precision holds (0.001, 612.5, 0.3333333), and as near to it as PDFium's reading leaves anywhere
// else; PDFium reads it as the same value.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivo::WrittenNumbers {

// A number token with a fraction as the shortest decimal that reads as the same single-precision value,
// without a leading zero as PDFium writes it (".5", "-.25"); any other token as it is, and so a number that
// would lose its fraction for ten digits or more, which PDFium reads as another whole number (see
// readsAsWritten).
std::string shortest(std::string_view token);

// The bytes PDFium wrote whole, written again with every object holding a number written longer than its
// value needs in its place, each such number as `shortest` writes it and every other byte of the object
// as PDFium wrote it; nothing when no object holds one, or the bytes are not one revision. Never fails:
// bytes the object reader does not take, and an object whose value does not scan, keep what PDFium wrote.
std::optional<std::string> shortened(std::span<const uint8_t> written);

// The bytes PDFium wrote whole, written again with every whole number it would read as 0 (as it reads no
// whole number beyond 32 bits, which it writes for a number it held past four billion) written with a
// fraction, as ".0" after it, which PDFium reads as the number written; nothing when no object holds one,
// or the bytes are not one revision. Never fails, as `shortened` does not.
std::optional<std::string> readable(std::span<const uint8_t> written);

// The bytes PDFium wrote whole with every whole number past 32 bits that `original` (the file as it was
// opened, in any form) held in an object's value written as the file held it, where PDFium wrote the 0 it
// read in its place: an entry of the same key, or an item of an array as long, of the object of the same
// number. Nothing when the file held none so, or the written bytes are not one revision. Objects in a
// compressed object stream are read there too, as far as a bound on what all of them inflate to; one
// past it, or in a stream that does not inflate, keeps what PDFium wrote.
std::optional<std::string> keptPastWholeNumbers(std::span<const uint8_t> written,
                                                std::span<const uint8_t> original);

// Whether PDFium reads every number of the bytes it wrote whole as the value it held. It writes a number
// of a billion or more with nine digits and no fraction (a /Rotate of 2147483738.0 as 2147483600) and reads
// a whole number only as far as 32 bits hold it (5000000000 as 0): a page nobody edited may then read
// otherwise. False too when the bytes are not one revision or an object holding so long a run of digits
// does not scan, as PDFium's reading of them is then not known.
bool readsAsWritten(std::span<const uint8_t> written);

}  // namespace kivo::WrittenNumbers
