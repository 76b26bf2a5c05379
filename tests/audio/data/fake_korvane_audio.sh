#!/bin/sh
# A stand-in for the audio analysis tool. Tests install it as
# $HOME/.config/razuverare/tools/korvane_audio and steer it through the
# environment it inherits:
#   FAKE_TOOL_RECORD   folder for what the tool saw: args (each argument
#                      followed by a NUL byte), pid, fds (the targets of its
#                      open descriptors, one a line), stdin (target of fd 0)
#   FAKE_TOOL_OUTPUT   text printed on standard output (printf %b escapes)
#   FAKE_TOOL_STDERR   text printed on error output (printf %b escapes)
#   FAKE_TOOL_ANALYSIS text written to the companion analysis of --input
#   FAKE_TOOL_CLOSE_OUTPUT=1  close standard and error output after printing
#   FAKE_TOOL_LEAVE    a process to leave behind in the tool's process group,
#                      its pid recorded in FAKE_TOOL_RECORD/left: "writer"
#                      keeps printing lines, "silent" sleeps without output,
#                      "stubborn" sleeps without output and survives SIGTERM,
#                      noting each in FAKE_TOOL_RECORD/left_term
#   FAKE_TOOL_SLEEP    seconds to sleep before exiting
#   FAKE_TOOL_WAIT_FOR a file whose appearance the tool waits for before
#                      exiting (after it has written the analysis)
#   FAKE_TOOL_IGNORE_TERM=1  ignore SIGTERM (the test must end it by SIGKILL)
#   FAKE_TOOL_SIGNAL   a signal name the tool sends itself at the end
#   FAKE_TOOL_EXIT     exit status (default 0)

if [ -n "$FAKE_TOOL_RECORD" ]; then
    : > "$FAKE_TOOL_RECORD/args"
    for arg in "$@"; do
        printf '%s\0' "$arg" >> "$FAKE_TOOL_RECORD/args"
    done
    echo $$ > "$FAKE_TOOL_RECORD/pid"
    for fd in /proc/$$/fd/*; do
        readlink "$fd"
    done > "$FAKE_TOOL_RECORD/fds" 2>/dev/null
    readlink /proc/$$/fd/0 > "$FAKE_TOOL_RECORD/stdin"
fi

if [ "$FAKE_TOOL_IGNORE_TERM" = 1 ]; then
    trap '' TERM
fi

[ -n "$FAKE_TOOL_OUTPUT" ] && printf '%b' "$FAKE_TOOL_OUTPUT"
[ -n "$FAKE_TOOL_STDERR" ] && printf '%b' "$FAKE_TOOL_STDERR" >&2

case "$FAKE_TOOL_LEAVE" in
    writer)
        (while :; do echo tick; sleep 0.01; done) &
        echo $! > "$FAKE_TOOL_RECORD/left"
        ;;
    silent)
        sleep 60 > /dev/null 2>&1 &
        echo $! > "$FAKE_TOOL_RECORD/left"
        ;;
    stubborn)
        (trap 'echo TERM >> "$FAKE_TOOL_RECORD/left_term"' TERM
         : > "$FAKE_TOOL_RECORD/left_ready"
         while :; do sleep 0.01; done) > /dev/null 2>&1 &
        echo $! > "$FAKE_TOOL_RECORD/left"
        # Its trap is set before the tool goes on.
        while [ ! -e "$FAKE_TOOL_RECORD/left_ready" ]; do sleep 0.01; done
        ;;
esac

if [ "$FAKE_TOOL_CLOSE_OUTPUT" = 1 ]; then
    exec >&- 2>&-
fi

if [ -n "$FAKE_TOOL_ANALYSIS" ]; then
    input=""
    while [ $# -gt 0 ]; do
        if [ "$1" = "--input" ] && [ $# -gt 1 ]; then
            input=$2
            shift
        fi
        shift
    done
    case "$input" in
        *.*) companion="${input%.*}.korvane_audio" ;;
        *) companion="$input.korvane_audio" ;;
    esac
    printf '%s' "$FAKE_TOOL_ANALYSIS" > "$companion"
fi

if [ -n "$FAKE_TOOL_SLEEP" ]; then
    sleep "$FAKE_TOOL_SLEEP"
fi

if [ -n "$FAKE_TOOL_WAIT_FOR" ]; then
    while [ ! -e "$FAKE_TOOL_WAIT_FOR" ]; do sleep 0.01; done
fi

if [ -n "$FAKE_TOOL_SIGNAL" ]; then
    kill -s "$FAKE_TOOL_SIGNAL" $$
fi

exit "${FAKE_TOOL_EXIT:-0}"
