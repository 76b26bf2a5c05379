# The bundle in a host application's process, as a host that knows nothing
# of the plug-in's device runtime leaves it (va_host_session, HostSession.cpp).
# Each case runs the session in a process set up as the case says, and fails
# unless every frame is the frame of a plain process:
#  - another_runtime_build: another build of the CPU device runtime (its own
#    tag and one function fewer) is in the process before the bundle: loaded
#    globally by the host, preloaded, or found first on LD_LIBRARY_PATH under
#    the bundle's own runtime's file name;
#  - unload_and_reload: 30 cycles of load, render, unload and close: the
#    process keeps as many threads as after the first cycle, its resident
#    memory stops growing, and the code its threads wait in stays mapped;
#  - thread_limit: no thread, one or two more may start in the process: the
#    runtime renders with the workers it could start;
#  - static_tls_used_up: the C library keeps no static TLS for libraries
#    loaded later, as after a host's libraries took it all;
#  - cpu_affinity: the process may run on one or two CPUs: the runtime starts
#    a worker for each but the calling thread, and no more;
#  - fork_after_render: a process that has rendered forks without exec, and
#    each child renders through the instance it inherited and a new one, on
#    workers of its own, within its alarm;
#  - fork_while_rendering: the same while two more threads of the parent
#    render all the time;
#  - memory_exhausted: with the address space limited so that a 3840x2160
#    frame cannot be rendered, its render fails and smaller ones then render
#    as without the limit;
#  - pinned_first_launch: the first render comes from a thread allowed one
#    CPU, which renders alone; a later render from a thread allowed every CPU
#    runs on workers for all of them, none of which stays narrowed.
#  - pinned_side_by_side: for each pair of CPU sets of a table (one CPU
#    beside the others, two beside the others, halves, one among all), two
#    host threads pinned one to each set render at the same time: every
#    frame is the plain one, every thread that ran was allowed the CPUs of
#    one host thread only, and the runtime holds no more workers than one
#    for each CPU online but one.
#
#   cmake -DCASE=<case> -DPROGRAM=<va_host_session> -DBUNDLE=<bundle>
#         -DOTHER_RUNTIME=<libcudacpu-other.so> -DRUNTIME_NAME=<libcudacpu-tag.so>
#         -DTHREAD_LIMIT=<libva_thread_limit.so> -DWORK_DIR=<folder> -P CheckHostSession.cmake

cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/CheckSupport.cmake)
require_variables(CheckHostSession CASE PROGRAM BUNDLE OTHER_RUNTIME RUNTIME_NAME THREAD_LIMIT WORK_DIR)

# Runs the session with the given environment (a list of NAME=VALUE) and
# arguments; sets <output> to its lines.
function(run_session output environment)
  run_with_environment(session "${environment}" "${PROGRAM}" "${BUNDLE}" ${ARGN})
  if(NOT session_status EQUAL 0)
    message(FATAL_ERROR "The session (${environment} ${ARGN}) ended with '${session_status}':\n"
                        "${session_output}${session_errors}")
  endif()
  string(REGEX REPLACE "\n$" "" text "${session_output}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${output} "${lines}" PARENT_SCOPE)
endfunction()

# The frame line of a cycle ("kOfxStatOK <digest>"), its threads and its
# resident kB, in <prefix>_frame, <prefix>_threads and <prefix>_rss.
function(parse_cycle line prefix)
  if(NOT line MATCHES "^cycle [0-9]+ ([^ ]+ [0-9a-f]+) threads=([0-9]+) rss=([0-9]+)$")
    message(FATAL_ERROR "Not a cycle line: '${line}'")
  endif()
  set(${prefix}_frame "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(${prefix}_threads "${CMAKE_MATCH_2}" PARENT_SCOPE)
  set(${prefix}_rss "${CMAKE_MATCH_3}" PARENT_SCOPE)
endfunction()

run_session(plain "")
list(GET plain 0 line)
parse_cycle("${line}" plain)
if(NOT plain_frame MATCHES "^kOfxStatOK ")
  message(FATAL_ERROR "The plain session rendered '${plain_frame}'")
endif()

# Fails unless the session's first cycle rendered the plain frame.
function(expect_plain_frame lines what)
  list(GET lines 0 line)
  parse_cycle("${line}" first)
  if(NOT first_frame STREQUAL plain_frame)
    message(FATAL_ERROR "${what}: the session rendered '${first_frame}' instead of '${plain_frame}'")
  endif()
endfunction()

if(CASE STREQUAL "another_runtime_build")
  run_session(lines "" --preload-global ${OTHER_RUNTIME})
  expect_plain_frame("${lines}" "With another runtime build loaded globally by the host")
  run_session(lines "LD_PRELOAD=${OTHER_RUNTIME}")
  expect_plain_frame("${lines}" "With another runtime build preloaded")
  set(impostor_dir "${WORK_DIR}/impostor")
  file(REMOVE_RECURSE "${impostor_dir}")
  file(MAKE_DIRECTORY "${impostor_dir}")
  file(COPY_FILE "${OTHER_RUNTIME}" "${impostor_dir}/${RUNTIME_NAME}")
  run_session(lines "LD_LIBRARY_PATH=${impostor_dir}")
  expect_plain_frame("${lines}" "With another runtime build under this one's name on LD_LIBRARY_PATH")

elseif(CASE STREQUAL "unload_and_reload")
  set(cycles 30)
  run_session(lines "" --cycles ${cycles})
  list(GET lines 0 line)
  parse_cycle("${line}" first)
  # The first cycles settle the C library's heap; from the fifteenth on,
  # resident memory holds what every cycle uses, and a cycle adds nothing
  # that stays (a copy of the plug-in's process-lifetime objects would add
  # some hundred kB a cycle).
  list(GET lines 14 line)
  parse_cycle("${line}" settled)
  math(EXPR last_index "${cycles} - 1")
  foreach(index RANGE 0 ${last_index})
    list(GET lines ${index} line)
    parse_cycle("${line}" cycle)
    if(NOT cycle_frame STREQUAL plain_frame)
      message(FATAL_ERROR "Cycle ${index} rendered '${cycle_frame}' instead of '${plain_frame}'")
    endif()
    if(NOT cycle_threads EQUAL first_threads)
      message(FATAL_ERROR "After cycle ${index} the process has ${cycle_threads} threads, "
                          "after the first ${first_threads}:\n${lines}")
    endif()
  endforeach()
  math(EXPR growth "${cycle_rss} - ${settled_rss}")
  if(growth GREATER 1024)
    message(FATAL_ERROR "Resident memory grew by ${growth} kB from the fifteenth cycle to the last:\n${lines}")
  endif()
  list(GET lines ${cycles} mapped)
  if(first_threads GREATER 1 AND NOT mapped STREQUAL "device runtime mapped: yes")
    message(FATAL_ERROR "${first_threads} threads are left in the process, and: ${mapped}")
  endif()

elseif(CASE STREQUAL "thread_limit")
  foreach(limit 0 1 2)
    run_session(lines "VA_THREAD_LIMIT=${limit};LD_PRELOAD=${THREAD_LIMIT}")
    expect_plain_frame("${lines}" "With ${limit} more threads allowed to start")
  endforeach()

elseif(CASE STREQUAL "static_tls_used_up")
  run_session(lines "GLIBC_TUNABLES=glibc.rtld.optional_static_tls=0:glibc.rtld.nns=1")
  expect_plain_frame("${lines}" "With no static TLS left for libraries loaded later")

elseif(CASE STREQUAL "cpu_affinity")
  # The session's own thread is the process's only one before the runtime starts.
  execute_process(COMMAND nproc OUTPUT_VARIABLE processors OUTPUT_STRIP_TRAILING_WHITESPACE)
  foreach(cpus 1 2)
    if(cpus GREATER processors)
      continue()
    endif()
    run_session(lines "" --cpus ${cpus})
    expect_plain_frame("${lines}" "On ${cpus} CPUs")
    list(GET lines 0 line)
    parse_cycle("${line}" first)
    if(NOT first_threads EQUAL cpus)
      message(FATAL_ERROR "On ${cpus} CPUs the process runs ${first_threads} threads after a render")
    endif()
  endforeach()

elseif(CASE STREQUAL "fork_after_render" OR CASE STREQUAL "fork_while_rendering")
  execute_process(COMMAND nproc OUTPUT_VARIABLE processors OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(rounds 40)
  if(CASE STREQUAL "fork_after_render")
    run_session(lines "" --fork-rounds ${rounds})
  else()
    run_session(lines "" --fork-while-rendering ${rounds})
  endif()
  list(GET lines 0 line)
  if(NOT line STREQUAL "parent ${plain_frame}")
    message(FATAL_ERROR "Before forking the session rendered '${line}'")
  endif()
  foreach(round RANGE 1 ${rounds})
    list(GET lines ${round} line)
    # A child renders on the calling thread and a worker for each other CPU.
    if(NOT line STREQUAL "round ${round} ${plain_frame} ${plain_frame} threads=${processors}")
      message(FATAL_ERROR "Forked child ${round} of ${rounds} ('round <n> <frame> <frame> threads=<threads>'): "
                          "'${line}', not the frames '${plain_frame}' on ${processors} threads")
    endif()
  endforeach()

elseif(CASE STREQUAL "memory_exhausted")
  run_session(lines "" --memory-limit)
  set(unlimited "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^unlimited ([^ ]+) (.*)$")
      set(unlimited_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^limited 3840x2160 (.*)$")
      if(CMAKE_MATCH_1 MATCHES "^kOfxStatOK ")
        message(FATAL_ERROR "The limit left room for a 3840x2160 frame:\n${lines}")
      endif()
    elseif(line MATCHES "^limited ([^ ]+) (.*)$")
      if(NOT CMAKE_MATCH_2 STREQUAL unlimited_${CMAKE_MATCH_1})
        message(FATAL_ERROR "After a 3840x2160 frame failed for want of memory, ${CMAKE_MATCH_1} rendered "
                            "'${CMAKE_MATCH_2}' instead of '${unlimited_${CMAKE_MATCH_1}}':\n${lines}")
      endif()
    endif()
  endforeach()
  list(LENGTH lines count)
  if(NOT count EQUAL 6 OR NOT unlimited_3840x2160 MATCHES "^kOfxStatOK ")
    message(FATAL_ERROR "The session did not render every frame:\n${lines}")
  endif()

elseif(CASE STREQUAL "pinned_first_launch")
  execute_process(COMMAND nproc OUTPUT_VARIABLE processors OUTPUT_STRIP_TRAILING_WHITESPACE)
  run_session(lines "" --pinned-first)
  list(GET lines 0 pinned)
  list(GET lines 1 unpinned)
  # The pinned thread renders alone: the process holds it and the main thread.
  if(NOT pinned STREQUAL "pinned ${plain_frame} threads=2")
    message(FATAL_ERROR "A render from a thread allowed one CPU: '${pinned}'")
  endif()
  if(processors GREATER 1)
    set(least_ran 2)
  else()
    set(least_ran 1)
  endif()
  if(NOT unpinned MATCHES "^unpinned kOfxStatOK [0-9a-f]+ threads=([0-9]+) ran=([0-9]+) narrowed=([0-9]+)$"
     OR NOT CMAKE_MATCH_1 EQUAL processors OR CMAKE_MATCH_2 LESS least_ran OR NOT CMAKE_MATCH_3 EQUAL 0)
    message(FATAL_ERROR "A render from a thread allowed all ${processors} CPUs, after one from a thread "
                        "allowed one: '${unpinned}'")
  endif()

elseif(CASE STREQUAL "pinned_side_by_side")
  execute_process(COMMAND nproc OUTPUT_VARIABLE processors OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(processors LESS 2)
    message(STATUS "${CASE}: needs two CPUs")
    return()
  endif()
  run_session(lines "" --side-by-side)
  list(LENGTH lines count)
  math(EXPR last "${count} - 1")
  list(GET lines ${last} totals)
  list(REMOVE_AT lines ${last})
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^pair [^ ]+ (.+) outside=([0-9]+)$" OR NOT CMAKE_MATCH_1 STREQUAL "${plain_frame} ${plain_frame}"
       OR NOT CMAKE_MATCH_2 EQUAL 0)
      message(FATAL_ERROR "Two host threads on the CPU sets of a pair ('pair <name> <frame> <frame> outside=<threads>'): "
                          "'${line}', not the frame '${plain_frame}' from each with no thread beyond both sets")
    endif()
  endforeach()
  if(NOT count EQUAL 5 OR NOT totals MATCHES "^threads=([0-9]+) online=([0-9]+)$" OR CMAKE_MATCH_1 GREATER CMAKE_MATCH_2)
    message(FATAL_ERROR "After the pairs: '${totals}' (the main thread and the runtime's workers, one for each CPU "
                        "online but one at most):\n${lines}")
  endif()

else()
  message(FATAL_ERROR "CheckHostSession: unknown case '${CASE}'")
endif()
message(STATUS "${CASE}: every frame as in a plain process")
