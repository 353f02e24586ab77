# Copies of the framework's text changed in exact places (the plug-in wrappers,
# the timer thread). A place that reads otherwise (another JUCE version) stops
# configuring with the file's name and the missing text.
include_guard(GLOBAL)

# Replaces `old` with `new` in the caller's variable `text_var`; stops
# configuring if `old` is not there. `what` names the text ("The timer thread
# in <file>"), `see` the file that says why it is changed.
function(qor_replace_exact text_var old new what see)
    string(FIND "${${text_var}}" "${old}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${what} is not the one this build changes (JUCE ${JUCE_VERSION}); "
                            "see ${see}. Missing:\n${old}")
    endif()
    string(REPLACE "${old}" "${new}" replaced "${${text_var}}")
    set(${text_var} "${replaced}" PARENT_SCOPE)
endfunction()

# Written only when different, so reconfiguring does not rebuild the copy.
function(qor_write_if_changed path content)
    if(EXISTS "${path}")
        file(READ "${path}" old)
        if(old STREQUAL content)
            return()
        endif()
    endif()
    file(WRITE "${path}" "${content}")
endfunction()
