# Floating point must not be contracted into FMAs: the signal path is specified
# operation by operation and the fast path is checked bit-for-bit against it.
# (MSVC contracts only with /fp:contract, which /fp:precise leaves off.)
if(MSVC)
    add_compile_options(/fp:precise)
else()
    add_compile_options(-ffp-contract=off)
endif()

if(QOR_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "QOR_FUZZ needs clang: configure with CC=clang CXX=clang++")
    endif()
    set(QOR_SANITIZE ON)
    # Coverage feedback for the fuzzer in every object, JUCE's included.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(QOR_SANITIZE AND QOR_TSAN)
    message(FATAL_ERROR "QOR_SANITIZE (ASan) and QOR_TSAN cannot be combined")
endif()

if(QOR_SANITIZE)
    # shift-base: JUCE 7.0.5's FLAC reader shifts negative samples left.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize=shift-base -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(QOR_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# Links an executable against the plug-in's shared code without compiling JUCE again.
function(qor_link_shared_code target)
    target_link_libraries(${target} PRIVATE QorDirev)
    target_compile_definitions(${target} PRIVATE JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:QorDirev,INCLUDE_DIRECTORIES>)
endfunction()
