# JUCE's VST3 wrapper (7.0.5 and 8) applies a program from the host only when its
# number differs from getCurrentProgram(). A fresh instance reports program 0
# with its parameters at their defaults, so a host's first choice of program 0
# was dropped, and so was choosing the current program again after editing.
# This compiles the wrapper with that test kept only for the wrapper's own
# echoes of the current program (after a state restore, and when it corrects a
# host's view), which must not apply it again. Every other host choice applies.
#
# The wrapper is the framework's file, changed in four exact places; if the
# framework's text differs (another JUCE version), configuring stops here.
# JUCE 7 keeps the wrapper in VST3/juce_VST3_Wrapper.cpp behind a one-line
# unit; JUCE 8 has it in the unit itself.

if(NOT TARGET QorDirev_VST3)
    return()
endif()

get_target_property(qor_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(qor_wrapper_dir "${PROJECT_BINARY_DIR}/juce-vst3-wrapper")
if(EXISTS "${qor_juce_modules}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
    set(qor_wrapper_in "${qor_juce_modules}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
    set(qor_wrapper_out "${qor_wrapper_dir}/juce_VST3_Wrapper.cpp")
    set(qor_wrapper_unit "#include \"juce_VST3_Wrapper.cpp\"\n")
    set(qor_wrapper_includes "${qor_juce_modules}/juce_audio_plugin_client/VST3")
else()
    set(qor_wrapper_in "${qor_juce_modules}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
    set(qor_wrapper_out "${qor_wrapper_dir}/juce_audio_plugin_client_VST3.cpp")
    set(qor_wrapper_unit "")
    set(qor_wrapper_includes "${qor_juce_modules}/juce_audio_plugin_client")
endif()
file(READ "${qor_wrapper_in}" qor_wrapper)

function(qor_wrapper_replace old new)
    string(FIND "${qor_wrapper}" "${old}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "The VST3 wrapper in ${qor_wrapper_in} is not the one this build changes "
                            "(JUCE ${JUCE_VERSION}); see cmake/QorVst3ProgramChoice.cmake")
    endif()
    string(REPLACE "${old}" "${new}" replaced "${qor_wrapper}")
    set(qor_wrapper "${replaced}" PARENT_SCOPE)
endfunction()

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

# Written only when different, so reconfiguring does not rebuild the wrapper.
function(qor_write_if_changed path content)
    if(EXISTS "${path}")
        file(READ "${path}" old)
        if(old STREQUAL content)
            return()
        endif()
    endif()
    file(WRITE "${path}" "${content}")
endfunction()

qor_write_if_changed("${qor_wrapper_out}" "${qor_wrapper}")
if(qor_wrapper_unit)
    qor_write_if_changed("${qor_wrapper_dir}/juce_audio_plugin_client_VST3.cpp" "${qor_wrapper_unit}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${qor_wrapper_in}")

# The VST3 target compiles the changed copy instead of the framework's. The
# copy's relative includes resolve through the framework's folder.
get_target_property(qor_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(TRANSFORM qor_vst3_sources REPLACE ".*/juce_audio_plugin_client_VST3\\.cpp$"
     "${qor_wrapper_dir}/juce_audio_plugin_client_VST3.cpp")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${qor_vst3_sources}")
target_include_directories(QorDirev_VST3 PRIVATE "${qor_wrapper_includes}")
