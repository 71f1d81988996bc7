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

#include "session/opened_file.hpp"
#include "session/pdf_objects.hpp"

namespace kivo::WrittenNumbers {

// A number token with a fraction as the shortest decimal that reads as the same single-precision value,
// without a leading zero as PDFium writes it (".5", "-.25"); any other token as it is, and so a number that
// would lose its fraction for ten digits or more, which PDFium reads as another whole number (see
// readsAsWritten).
std::string shortest(std::string_view token);

// Each object of `written` (PDFium's whole save, as the changes before this left it) holding a number
// written longer than its value needs replaced, each such number as `shortest` writes it and every other
// byte of the object as it stood; true when one was. An object whose value does not read keeps what
// PDFium wrote.
bool shortened(PdfObjects::File& written);

// Each object of `written` holding a whole number PDFium would read as 0 (as it reads no whole number
// beyond 32 bits, which it writes for a number it held past four billion) replaced with that number
// written with a fraction, as ".0" after it, which PDFium reads as the number written; true when one was.
bool readable(PdfObjects::File& written);

// Each whole number past 32 bits that `original` (the file as it was opened, in any form) held in an
// object's value put back as the file held it into `written`, where PDFium wrote the 0 it read in its
// place: an entry of the same key, or an item of an array as long, of the object of the same number.
// True when one was. Objects in a compressed object stream are read there too, as far as a bound on what
// all of them inflate to; one past it, or in a stream that does not inflate, keeps what PDFium wrote.
bool keptPastWholeNumbers(PdfObjects::File& written, const OpenedFile& original);

// Whether PDFium reads every number of `written` as the value it held. It writes a number of a billion or
// more with nine digits and no fraction (a /Rotate of 2147483738.0 as 2147483600) and reads a whole number
// only as far as 32 bits hold it (5000000000 as 0): a page nobody edited may then read otherwise. False
// too when an object holding so long a run of digits does not read, as PDFium's reading of it is then
// not known.
bool readsAsWritten(const PdfObjects::File& written);

}  // namespace kivo::WrittenNumbers
