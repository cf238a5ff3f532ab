#include "base/file_stream_buffer.h"

namespace io
{
    FileStreamBuffer::~FileStreamBuffer()
    {
        std::fflush(file);
    }

    FileStreamBuffer::int_type FileStreamBuffer::overflow(int_type c)
    {
        // overflow(eof) is only a request to flush pending output; there is
        // none, and writing the value would put a stray 0xFF byte in the file.
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        return std::fputc(traits_type::to_char_type(c), file);
    }
}
