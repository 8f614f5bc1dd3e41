# TESSAVO_SANITIZE builds everything here with AddressSanitizer and
# UndefinedBehaviorSanitizer. Any report ends the process with an error, so a
# test that trips one fails. Runtime options and the reviewed suppressions are
# in tests/sanitizers/; scripts/test.sh sets them.
option(TESSAVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TESSAVO_SANITIZE)
    set(TESSAVO_SANITIZER_FLAGS
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_compile_options(${TESSAVO_SANITIZER_FLAGS})
    add_link_options(${TESSAVO_SANITIZER_FLAGS})
endif()
