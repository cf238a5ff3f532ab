/*
 * Tests io::FileStreamBuffer, which forwards a std::ostream's output to a C FILE, and
 * io::writeToFile, which runs a callback on such a stream. Output is read back through contentsOf
 * or from disk and compared byte for byte. OpenBuffer only lifts overflow to public so that it can
 * be called with end-of-file directly.
 */
#include "base/file_stream_buffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
    std::string contentsOf(FILE* file)
    {
        std::fflush(file);
        std::rewind(file);
        std::string text;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
            text.push_back(static_cast<char>(c));
        }
        return text;
    }

    // Exposes the protected overflow so that it can be called directly.
    struct OpenBuffer : io::FileStreamBuffer
    {
        using io::FileStreamBuffer::FileStreamBuffer;
        using io::FileStreamBuffer::overflow;
    };
}

TEST(FileStreamBuffer, WritesEveryByteThroughTheStream)
{
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // The explicit length of 18 keeps the embedded NUL and the high bytes, which a C-string
    // constructor would cut off at the NUL.
    const std::string bytes("x1-x0<=5\n\t\\\0\xff\x80 end", 18);
    {
        io::FileStreamBuffer buffer(file);
        std::ostream os(&buffer);
        os << bytes << 42 << ' ' << -7;
        os.write("ab", 2);
        EXPECT_TRUE(os.good());
    }
    EXPECT_EQ(contentsOf(file), bytes + "42 -7ab");
    std::fclose(file);
}

TEST(FileStreamBuffer, OverflowWithEndOfFileWritesNothing)
{
    // Regression: overflow(eof) used to pass the value to fputc and write a 0xFF byte.
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        OpenBuffer buffer(file);
        // overflow with eof must report success with a value other than eof and write nothing.
        auto result = buffer.overflow(OpenBuffer::traits_type::eof());
        EXPECT_FALSE(OpenBuffer::traits_type::eq_int_type(result, OpenBuffer::traits_type::eof()));
        EXPECT_EQ(buffer.overflow('a'), 'a');
        // to_int_type yields 0xe9 rather than a sign-extended negative char, so the byte is told
        // apart from eof.
        EXPECT_EQ(buffer.overflow(OpenBuffer::traits_type::to_int_type('\xe9')), 0xe9);
    }
    EXPECT_EQ(contentsOf(file), "a\xe9");
    std::fclose(file);
}

TEST(FileStreamBuffer, DestructionFlushesWithoutClosing)
{
    char path[] = "/tmp/zalmir_fsb_XXXXXX";
    int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    FILE* file = fdopen(descriptor, "w");
    ASSERT_NE(file, nullptr);
    static char fileBuffer[4096];
    // A 4096-byte full buffer keeps "first" out of the file until a flush, so finding it on disk
    // shows that writeToFile flushed.
    std::setvbuf(file, fileBuffer, _IOFBF, sizeof fileBuffer);

    auto onDisk = [&path] {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    FILE* returned = io::writeToFile(file, [](std::ostream& os) { os << "first"; });
    EXPECT_EQ(returned, file);
    EXPECT_EQ(onDisk(), "first");

    // The file stays open and usable after the buffer is gone.
    EXPECT_NE(std::fputs(" second", file), EOF);
    std::fclose(file);
    EXPECT_EQ(onDisk(), "first second");
    std::remove(path);
}
