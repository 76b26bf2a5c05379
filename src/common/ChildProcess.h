#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// One child process started from an argument list, never through a shell: the
// program is looked up in PATH when its name holds no '/', and every argument
// reaches it byte for byte as one argv entry. The child's standard input is
// /dev/null, its signal mask is empty and every signal has its default action,
// and it inherits no descriptor of the host's other than what its output mode
// names (every descriptor from 3 up is closed in the child; the descriptors
// this class opens are close-on-exec as well).
//
// Threads: one object is used by one thread at a time; several objects may
// run at once on different threads. Move-only.
class ChildProcess {
  public:
    // Where the child's standard output and error go.
    enum class Output {
        Discard,         // both to /dev/null
        Pipe,            // both into one pipe whose read end outputDescriptor() gives
        PipeOutputOnly,  // standard output into that pipe, standard error to /dev/null
    };

    // Whether the child leads a process group of its own, so that terminate
    // reaches whatever it starts in turn.
    enum class Group { Shared, Own };

    enum class ReadResult { Data, Timeout, End };

    // How the child ended.
    struct ExitStatus {
        bool exited = false;  // ended by exit(): code is its status
        int code = -1;
        int signal = 0;  // the signal that ended it, when it did not exit
        bool success() const { return exited && code == 0; }
        // "exit status N" or "killed by signal N".
        std::string describe() const;
    };

    ChildProcess() = default;
    // A child that was started and not waited for is waited for here: kill it
    // first (signal) when that wait must not block.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] with the arguments argv (argv[0] included as the child's
    // own argv[0]). False with error set to the reason ("could not start
    // 'xdg-open': No such file or directory") when argv is empty, the program
    // is missing or cannot run, an argument holds a NUL byte (it could not
    // arrive whole), or the process cannot be made.
    bool start(const std::vector<std::string>& argv, Output output, std::string& error,
               Group group = Group::Shared);

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The read end of the output pipe (the two Pipe modes), -1 otherwise. Owned by
    // this object: closed by closeOutput, wait or the destructor.
    int outputDescriptor() const { return outputFd_; }
    void closeOutput();

    // Sends a signal to the running child; false when none runs.
    bool signal(int signalNumber) const;

    // Waits at most timeout for output on the pipe: Data with got > 0 bytes
    // in buffer, Timeout when nothing arrived, End when every writer has
    // closed the pipe (or there is no pipe, or reading failed).
    ReadResult read(char* buffer, std::size_t capacity, std::size_t& got, std::chrono::milliseconds timeout);

    // The bytes in the output pipe now, written and not yet read; 0 when
    // there is no pipe.
    std::size_t unreadOutput() const;

    // True when the child has ended (or none runs). It is not reaped: its pid,
    // and with it its process group's id, stay taken until wait. Its output
    // may still be in the pipe, or held open by a process it left behind.
    bool hasEnded() const;

    // Waits at most timeout for the child's end: hasEnded() at its return.
    bool waitForEnd(std::chrono::milliseconds timeout) const;

    // Leaves a running child to itself: a thread of its own waits for its end
    // and reaps it, so that it leaves no zombie. The output pipe is closed and
    // this object holds no child afterwards. The thread runs this module's
    // code, which must therefore stay mapped while it waits, even when a host
    // unloads the plug-in: the plug-in's binaries are linked to stay mapped
    // once loaded (cmake/OfxBundle.cmake).
    void detach();

    // Ends the child and, with Group::Own, whatever is left of its process
    // group (also after the child itself has ended): SIGTERM to them, at most
    // grace for all of them to end, then SIGKILL the same way; returns once
    // they have ended (the child reaped, the others gone or zombies of their
    // new parent) with the child's own status, which stays what it was
    // when the child had ended before. A process of the group that does not
    // die of SIGKILL within a second is left to itself.
    ExitStatus terminate(std::chrono::milliseconds grace);

    // Closes the output pipe, then waits for the child's end (retrying when a
    // signal interrupts the wait). A child that was not started reads as
    // "exited" false and code -1.
    ExitStatus wait();

  private:
    void reset();
    // With Group::Own: a process other than the child is in the child's
    // group and has not ended (zombies do not count).
    bool groupMembersLeft() const;

    pid_t pid_ = -1;
    int outputFd_ = -1;
    bool ownGroup_ = false;
};

// Starts argv with Output::Discard and waits for its end, or with a patience
// given, at most that long: a child still running then is left to itself
// (detach). True when it exited with status 0 or was left running; otherwise
// error says why: the start failure, or the program name followed by
// ExitStatus::describe ("'xdg-open' ended with exit status 3").
bool runChildProcess(const std::vector<std::string>& argv, std::string& error,
                     std::optional<std::chrono::milliseconds> patience = std::nullopt);
