# The framework's timer thread, compiled from a copy changed in a few exact
# places, the same way as the wrappers (cmake/QorWrappers.cmake). If the
# framework's text differs (another JUCE version), configuring stops and names
# the place.
#
# The thread waited at most 100 ms whatever its timers asked, even with none
# running, to keep Time::getApproximateMillisecondCounter fresh: ten wake-ups a
# second in any process holding the plug-in. The copy waits with no timeout
# while no timer runs and until the first is due otherwise; starting a timer
# or changing its interval wakes it (the framework notifies the thread there).
# The approximate counter is then as fresh as the last timer or event: in the
# plug-in it is read by the editor's controls and caches, which only run with
# the editor's meters ticking (source/MeterComponent.cpp), and by the string
# pool's clean-up, for which late is harmless.
#
# A timer overdue while its callback's message is on its way makes the thread
# look again a millisecond later, as before: a wait of 0 would spin, and one of
# less than 0 would wait for good (timers stopped until another one started).
#
# The countdowns were reduced by the time since the thread's last pass, so a
# timer started during a long wait would have been cut short by the whole
# wait. The copy brings every countdown up to date when a timer starts or
# restarts, so each counts from its own start.
#
# The unit juce_events.cpp includes the timer's file: the build compiles a copy
# of the unit that includes the changed one and names the framework's other
# files by their full paths.

include(QorTextPatch)

# Changes the timer's text in `text_var`; `where` names the file for errors.
function(qor_timer_thread_change text_var where)
    set(text "${${text_var}}")

    macro(qor_timer_replace old new)
        qor_replace_exact(text "${old}" "${new}" "The timer thread in ${where}" cmake/QorTimerThread.cmake)
    endmacro()

    # The wait.
    qor_timer_replace(
"            // don't wait for too long because running this loop also helps keep the\n\
            // Time::getApproximateMillisecondTimer value stay up-to-date\n\
            wait (jlimit (1, 100, timeUntilFirstTimer));\n"
"            // No timer: wait until one starts (addTimer notifies). One overdue\n\
            // while its callback is on its way: look again in a moment, as before\n\
            // (a wait of 0 or less would be no wait, or one for ever).\n\
            wait (timeUntilFirstTimer == std::numeric_limits<int>::max() ? -1 : jmax (1, timeUntilFirstTimer));\n")

    # The countdowns, brought up to date from the last time they were.
    qor_timer_replace(
"    int getTimeUntilFirstTimer (int numMillisecsElapsed)\n\
    {\n\
        const LockType::ScopedLockType sl (lock);\n\
\n\
        if (timers.empty())\n\
            return 1000;\n\
\n\
        for (auto& t : timers)\n\
            t.countdownMs -= numMillisecsElapsed;\n\
\n\
        return timers.front().countdownMs;\n\
    }\n"
"    uint32 qorLastCountdown = Time::getMillisecondCounter();\n\
\n\
    void qorCatchUpCountdowns()\n\
    {\n\
        const LockType::ScopedLockType sl (lock);\n\
\n\
        const auto now = Time::getMillisecondCounter();\n\
        const auto elapsed = (int) (uint32) (now - qorLastCountdown);\n\
        qorLastCountdown = now;\n\
\n\
        for (auto& t : timers)\n\
            t.countdownMs -= elapsed;\n\
    }\n\
\n\
    // The thread's own count of the time passed is not used: a timer added\n\
    // during the wait must not lose the time before it started.\n\
    int getTimeUntilFirstTimer (int)\n\
    {\n\
        const LockType::ScopedLockType sl (lock);\n\
\n\
        qorCatchUpCountdowns();\n\
        return timers.empty() ? std::numeric_limits<int>::max() : timers.front().countdownMs;\n\
    }\n")

    # Starting a timer and restarting one: the others first catch up.
    qor_timer_replace(
"        auto pos = timers.size();\n\n        timers.push_back ({ t, "
"        qorCatchUpCountdowns();\n\n        auto pos = timers.size();\n\n        timers.push_back ({ t, ")
    qor_timer_replace(
"        jassert (pos < timers.size());\n        jassert (timers[pos].timer == t);\n\n"
"        jassert (pos < timers.size());\n        jassert (timers[pos].timer == t);\n\n        qorCatchUpCountdowns();\n\n")

    # Told to stop without stopThread() (which notifies): wake the wait too.
    set(exit_async "        signalThreadShouldExit();\n        callbackArrived.signal();\n")
    set(exit_listener "    void exitSignalSent() final\n    {\n        callbackArrived.signal();\n    }\n")
    string(FIND "${text}" "${exit_async}" async_at)
    if(NOT async_at EQUAL -1)
        qor_timer_replace("${exit_async}" "${exit_async}        notify();\n")
    else()
        qor_timer_replace("${exit_listener}"
                          "    void exitSignalSent() final\n    {\n        callbackArrived.signal();\n        notify();\n    }\n")
    endif()

    set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

# Changes the unit's text: the timer from `timer_copy`, the rest from `dir`.
function(qor_timer_unit_change text_var dir timer_copy where)
    set(text "${${text_var}}")
    qor_replace_exact(text "#include \"timers/juce_Timer.cpp\"\n" "#include \"@QOR_TIMER_COPY@\"\n"
                      "The unit ${where}" cmake/QorTimerThread.cmake)
    string(REGEX REPLACE "#include \"([^\"@]+)\"" "#include \"${dir}/\\1\"" text "${text}")
    string(REPLACE "@QOR_TIMER_COPY@" "${timer_copy}" text "${text}")
    set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

get_target_property(qor_events_modules juce::juce_events INTERFACE_JUCE_MODULE_PATH)
set(qor_events_dir "${qor_events_modules}/juce_events")
set(qor_events_out "${PROJECT_BINARY_DIR}/juce-events")

file(READ "${qor_events_dir}/timers/juce_Timer.cpp" qor_timer_text)
qor_timer_thread_change(qor_timer_text "${qor_events_dir}/timers/juce_Timer.cpp")
qor_write_if_changed("${qor_events_out}/qor_Timer.cpp" "${qor_timer_text}")

file(READ "${qor_events_dir}/juce_events.cpp" qor_events_unit)
qor_timer_unit_change(qor_events_unit "${qor_events_dir}" "${qor_events_out}/qor_Timer.cpp"
                      "${qor_events_dir}/juce_events.cpp")
qor_write_if_changed("${qor_events_out}/juce_events.cpp" "${qor_events_unit}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${qor_events_dir}/timers/juce_Timer.cpp" "${qor_events_dir}/juce_events.cpp")

# Every target that links the module (the plug-in and the tools) compiles the copy.
get_target_property(qor_events_sources juce_events INTERFACE_SOURCES)
list(TRANSFORM qor_events_sources REPLACE ".*/juce_events/juce_events\\.cpp$" "${qor_events_out}/juce_events.cpp")
set_property(TARGET juce_events PROPERTY INTERFACE_SOURCES "${qor_events_sources}")
