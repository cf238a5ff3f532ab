#ifndef ZALMIR_BASE_FILE_STREAM_BUFFER_H
#define ZALMIR_BASE_FILE_STREAM_BUFFER_H

#include <cstdio>
#include <ostream>
#include <streambuf>

namespace io
{
    /// Unbuffered stream buffer over a C FILE, so that the stream printers also
    /// serve C files. Every character goes straight to fputc; destruction
    /// flushes the file but does not close it.
    class FileStreamBuffer : public std::streambuf
    {
    public:
        explicit FileStreamBuffer(FILE* file) : file(file) {}
        FileStreamBuffer(const FileStreamBuffer&) = delete;
        FileStreamBuffer& operator=(const FileStreamBuffer&) = delete;
        ~FileStreamBuffer() override;

    protected:
        /// Writes c and returns fputc's result (end-of-file on error).
        /// End-of-file as c writes nothing and reports success.
        int_type overflow(int_type c) override;

    private:
        FILE* file;
    };

    /// Builds an output stream over a FileStreamBuffer for file, hands it to
    /// write, then destroys it (flushing the file). Returns file.
    template <class Writer>
    FILE* writeToFile(FILE* file, Writer&& write)
    {
        FileStreamBuffer buffer(file);
        std::ostream stream(&buffer);
        write(stream);
        return file;
    }
}

#endif
