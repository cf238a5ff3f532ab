/*
 * Runs the server binary as a child process connected by three pipes. One poll loop writes the
 * session to its standard input while reading its standard output and standard error. Afterwards
 * the child is reaped and its exit status is reported. runQuietly wraps runSession and adds
 * expectations that the server exits with 0 and writes nothing to standard error. Failing system
 * calls throw through check, with the errno text.
 */
#include "server_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <tuple>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // Must be called right after the system call it checks, before anything else can change errno.
    void check(bool ok, const char* what)
    {
        if (!ok) {
            throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
        }
    }
}

SessionResult runSession(const std::string& input,
                         const std::vector<std::pair<std::string, std::string>>& environment)
{
    // The server may answer before it has read everything, so writing and
    // reading interleave (a large session would otherwise fill both pipes).
    std::signal(SIGPIPE, SIG_IGN);
    // In each pipe, index 0 is the read end and index 1 is the write end.
    int toChild[2], fromChild[2], errorsOfChild[2];
    check(pipe(toChild) == 0 && pipe(fromChild) == 0 && pipe(errorsOfChild) == 0, "pipe");
    const pid_t pid = fork();
    check(pid >= 0, "fork");
    // The child closes every original pipe descriptor after dup2. If a stray copy of toChild[1]
    // stayed open, the server would never see the end of its input.
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        dup2(errorsOfChild[1], 2);
        for (int fd :
             {toChild[0], toChild[1], fromChild[0], fromChild[1], errorsOfChild[0], errorsOfChild[1]}) {
            close(fd);
        }
        // The variables are set only in the child, so the test process's environment is unchanged.
        for (const auto& [name, value] : environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        execl(ZALMIR_SERVER_PATH, ZALMIR_SERVER_PATH, static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit leaves without running the copied test process's
        // exit handlers.
        _exit(127);
    }
    // The parent closes the child's ends; an open copy of fromChild[1] here would keep the output
    // reads from ever reaching end of file.
    close(toChild[0]);
    close(fromChild[1]);
    close(errorsOfChild[1]);
    // Non-blocking, so a write into a full pipe returns early and the loop can drain output
    // meanwhile.
    fcntl(toChild[1], F_SETFL, O_NONBLOCK);

    SessionResult result{"", "", -1};
    std::size_t written = 0;
    int writeFd = toChild[1];
    // With no input, the server sees end of input at once.
    if (input.empty()) {
        close(writeFd);
        writeFd = -1;
    }
    int outFd = fromChild[0], errFd = errorsOfChild[0];
    while (outFd >= 0 || errFd >= 0) {
        // poll ignores negative descriptors, so streams that are already closed are skipped.
        pollfd fds[3] = {{writeFd, POLLOUT, 0}, {outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        const int ready = poll(fds, 3, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        check(ready >= 0, "poll");
        if (writeFd >= 0 && fds[0].revents != 0) {
            const ssize_t n = write(writeFd, input.data() + written, input.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
            // SIGPIPE is ignored above, so a server that has ended shows up here as a write error
            // instead of killing the test.
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                written = input.size();  // the server stopped reading (it ended)
            }
            if (written == input.size()) {
                close(writeFd);
                writeFd = -1;
            }
        }
        // Both output streams use the same read logic; index picks their pollfd entry. A hang-up
        // makes read return 0, which closes that stream.
        for (auto [fd, text, index] :
             {std::tuple{&outFd, &result.output, 1}, std::tuple{&errFd, &result.errors, 2}}) {
            if (*fd >= 0 && fds[index].revents != 0) {
                char buffer[65536];
                const ssize_t n = read(*fd, buffer, sizeof buffer);
                if (n > 0) {
                    text->append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    close(*fd);
                    *fd = -1;
                }
            }
        }
    }
    // The loop ends when both outputs reach end of file, which can happen before all input is
    // written.
    if (writeFd >= 0) {
        close(writeFd);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        check(errno == EINTR, "waitpid");
    }
    // A server killed by a signal is reported as 128 plus the signal number, the same as a shell
    // reports it.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string runQuietly(const std::string& input)
{
    const SessionResult result = runSession(input);
    EXPECT_EQ(0, result.exitStatus);
    EXPECT_EQ("", result.errors);
    return result.output;
}
