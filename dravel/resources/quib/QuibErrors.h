#pragma once
// The failures that several Quib streams and the catalog share, thrown with the exception trace.

namespace QuibErrors {
// xZVEOFException "Seek error (position unreachable)".
[[noreturn]] void seekUnreachable();
// xZVEOFException "End of file error (trying to read beyond end of data)".
[[noreturn]] void beyondEndOfData();
} // namespace QuibErrors
