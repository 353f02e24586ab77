# The framework's VST3 and LV2 wrappers, compiled from copies changed in a few
# exact places. If the framework's text differs (another JUCE version),
# configuring stops and names the place. JUCE 7 keeps each wrapper in
# <FORMAT>/juce_<...>.cpp behind a one-line unit; JUCE 8 has it in the unit.
#
# VST3, program choices: the wrapper applies a program from the host only when
# its number differs from getCurrentProgram(). A fresh instance reports program
# 0 with its parameters at their defaults, so a host's first choice of program
# 0 was dropped, and so was choosing the current program again after editing.
# The copy keeps that test only for the wrapper's own echoes of the current
# program (after a state restore, and when it corrects a host's view), which
# must not apply it again. Every other host choice applies.
#
# VST3 and LV2, saved states: each wrapper reads a host's saved bytes before
# the plug-in sees them, and trusts the sizes in them (source/WrapperGuards.h
# says how). The copies check them first and ignore a block that fails, as the
# plug-in ignores any unreadable state.

include(QorTextPatch)

get_target_property(qor_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(qor_client "${qor_juce_modules}/juce_audio_plugin_client")

# Reads the wrapper of `format` into qor_wrapper; `legacy` is its JUCE 7 file.
macro(qor_wrapper_begin format legacy)
    set(qor_format ${format})
    set(qor_wrapper_dir "${PROJECT_BINARY_DIR}/juce-${format}-wrapper")
    string(TOUPPER ${format} qor_format_upper)
    if(EXISTS "${qor_client}/${legacy}")
        set(qor_wrapper_in "${qor_client}/${legacy}")
        get_filename_component(qor_legacy_name "${legacy}" NAME)
        get_filename_component(qor_legacy_dir "${legacy}" DIRECTORY)
        set(qor_wrapper_out "${qor_wrapper_dir}/${qor_legacy_name}")
        set(qor_wrapper_unit "#include \"${qor_legacy_name}\"\n")
        set(qor_wrapper_includes "${qor_client}/${qor_legacy_dir}")
    else()
        set(qor_wrapper_in "${qor_client}/juce_audio_plugin_client_${qor_format_upper}.cpp")
        set(qor_wrapper_out "${qor_wrapper_dir}/juce_audio_plugin_client_${qor_format_upper}.cpp")
        set(qor_wrapper_unit "")
        set(qor_wrapper_includes "${qor_client}")
    endif()
    file(READ "${qor_wrapper_in}" qor_wrapper)
    # The guards the changed places call.
    set(qor_wrapper "#include \"WrapperGuards.h\"\n#include \"StateBlockCheck.h\"\n${qor_wrapper}")
endmacro()

function(qor_wrapper_replace old new)
    qor_replace_exact(qor_wrapper "${old}" "${new}" "The ${qor_format_upper} wrapper in ${qor_wrapper_in}"
                      cmake/QorWrappers.cmake)
    set(qor_wrapper "${qor_wrapper}" PARENT_SCOPE)
endfunction()

# The format's target compiles the changed copy instead of the framework's.
# The copy's relative includes resolve through the framework's folder.
macro(qor_wrapper_end)
    qor_wrapper_idle_message_thread()
    qor_write_if_changed("${qor_wrapper_out}" "${qor_wrapper}")
    if(qor_wrapper_unit)
        qor_write_if_changed("${qor_wrapper_dir}/juce_audio_plugin_client_${qor_format_upper}.cpp" "${qor_wrapper_unit}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${qor_wrapper_in}")

    get_target_property(qor_sources juce_audio_plugin_client_${qor_format_upper} INTERFACE_SOURCES)
    list(TRANSFORM qor_sources REPLACE ".*/juce_audio_plugin_client_${qor_format_upper}\\.cpp$"
         "${qor_wrapper_dir}/juce_audio_plugin_client_${qor_format_upper}.cpp")
    set_property(TARGET juce_audio_plugin_client_${qor_format_upper} PROPERTY INTERFACE_SOURCES "${qor_sources}")
    target_include_directories(QorDirev_${qor_format_upper} PRIVATE "${qor_wrapper_includes}")
endmacro()

# Linux message thread. Each wrapper runs the framework's message loop on a
# thread of its own (juce_LinuxMessageThread.h); when nothing was pending,
# that loop slept a millisecond and looked again, so a process merely holding
# an instance woke a thousand times a second. The wrappers include a copy
# whose loop waits instead until the framework's run loop has something to do
# or the thread is told to stop (source/MessageThreadWait.h says how). The
# loop's text is the same in JUCE 7 to 9; the header's path differs, and the
# JUCE 7 VST3 wrapper names it relatively. The wait brings the run loop's
# internal header, which has no guard: the VST3 wrapper's own include of it
# goes.
function(qor_wrapper_idle_message_thread)
    set(loop
"        while (! threadShouldExit())\n\
        {\n\
            if (! dispatchNextMessageOnSystemQueue (true))\n\
                Thread::sleep (1);\n\
        }\n")
    set(waiting_loop
"        ::qor::MessageThreadWait idle (*this);\n\n\
        while (! threadShouldExit())\n\
        {\n\
            if (! dispatchNextMessageOnSystemQueue (true))\n\
                idle.wait();\n\
        }\n")

    set(header "")
    foreach(candidate IN ITEMS "\"../utility/juce_LinuxMessageThread.h\""
                           "<juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>"
                           "<juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>")
        string(FIND "${qor_wrapper}" "#include ${candidate}\n" at)
        if(NOT at EQUAL -1)
            set(place "${candidate}")
            string(REGEX REPLACE "^[\"<](\\.\\./)?(juce_audio_plugin_client/)?(.*)[\">]$" "\\3" relative "${place}")
            set(header "${qor_client}/${relative}")
            break()
        endif()
    endforeach()
    if(NOT header)
        message(FATAL_ERROR "The ${qor_format_upper} wrapper in ${qor_wrapper_in} includes no message thread this "
                            "build knows (JUCE ${JUCE_VERSION}); see cmake/QorWrappers.cmake.")
    endif()

    file(READ "${header}" text)
    qor_replace_exact(text "${loop}" "${waiting_loop}" "The message thread in ${header}" cmake/QorWrappers.cmake)
    qor_write_if_changed("${qor_wrapper_dir}/qor_LinuxMessageThread.h" "#include \"MessageThreadWait.h\"\n${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${header}")

    string(REPLACE "#include ${place}\n" "#include \"qor_LinuxMessageThread.h\"\n" wrapper "${qor_wrapper}")
    foreach(internal IN ITEMS "\"juce_events/native/juce_linux_EventLoopInternal.h\""
                              "<juce_events/native/juce_EventLoopInternal_linux.h>")
        string(REPLACE "#include ${internal}\n" "// (the run loop's internal header came with the message thread)\n"
               wrapper "${wrapper}")
    endforeach()
    set(qor_wrapper "${wrapper}" PARENT_SCOPE)
endfunction()

if(TARGET QorDirev_VST3)
    qor_wrapper_begin(vst3 VST3/juce_VST3_Wrapper.cpp)

    # Program choices.
    qor_wrapper_replace(
"static thread_local bool inParameterChangedCallback = false;\n"
"static thread_local bool inParameterChangedCallback = false;\n\
// Set while the wrapper itself re-sends the current program's number.\n\
static thread_local bool qorEchoingCurrentProgram = false;\n")

    qor_wrapper_replace(
"            if (programValue != owner.getCurrentProgram())\n                owner.setCurrentProgram (programValue);\n"
"            if (programValue != owner.getCurrentProgram() || ! qorEchoingCurrentProgram)\n                owner.setCurrentProgram (programValue);\n")

    qor_wrapper_replace(
"                setParamNormalized (vstParamId, paramValue);\n"
"                const ScopedValueSetter<bool> echo (qorEchoingCurrentProgram, true);\n                setParamNormalized (vstParamId, paramValue);\n")

    qor_wrapper_replace(
"                        beginGesture (programParameterId);\n"
"                        const ScopedValueSetter<bool> echo (qorEchoingCurrentProgram, true);\n                        beginGesture (programParameterId);\n")

    # Saved states: the size of the wrapper's own data at the end of a block.
    qor_wrapper_replace(
"                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);\n"
"                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);\n\n\
                if (! qor::wrapperGuards::privateDataFits (privateDataSize, size, jucePrivDataIdentifierSize))\n\
                    return;\n")

    # ...and that data itself, read with the framework's tree reader, and the
    # switch in it, read as a number (text would go through its integer parser).
    qor_wrapper_replace(
"                auto privateData = ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));\n\
                setBypassed (static_cast<bool> (privateData.getProperty (\"Bypass\", var (false))));\n"
"                if (! qor::StateBlockCheck::isSafeToRead (data, static_cast<size_t> (sizeInBytes)))\n\
                    return;\n\n\
                auto privateData = ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));\n\
                const auto& bypass = privateData.getProperty (\"Bypass\");\n\
                setBypassed ((bypass.isBool() || bypass.isInt() || bypass.isInt64() || bypass.isDouble()) && static_cast<bool> (bypass));\n")

    qor_wrapper_end()
endif()

if(TARGET QorDirev_LV2)
    qor_wrapper_begin(lv2 LV2/juce_LV2_Client.cpp)

    # Saved states: the byte count in front of the state's text.
    qor_wrapper_replace(
"        String text (static_cast<const char*> (data), (size_t) size);\n"
"        if (! qor::wrapperGuards::base64BlockFits (static_cast<const char*> (data), (size_t) size))\n\
            return LV2_STATE_ERR_UNKNOWN;\n\n\
        String text (static_cast<const char*> (data), (size_t) size);\n")

    qor_wrapper_end()
endif()
