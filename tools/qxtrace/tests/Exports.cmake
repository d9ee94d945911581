# The tests of the exports and the report (native build only): a table test
# of the OTLP export's naming, and the Node checks that run qxtrace and read
# its files the way their users' tools do: OpenTelemetry's own OTLP messages,
# the Trace Event Format, and the report rendered by headless Chromium. The
# checks keep their files (screenshots included) in export-tests/ of the build.
add_executable(qxtrace_export_tests ${CMAKE_CURRENT_LIST_DIR}/OtlpSemanticsTest.cpp)
target_link_libraries(qxtrace_export_tests PRIVATE qxtrace_core gtest gtest_main)
target_compile_options(qxtrace_export_tests PRIVATE ${QXTRACE_WARNINGS})
gtest_discover_tests(qxtrace_export_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "qxtrace;export")

set(QX_CHECKERS ${CMAKE_CURRENT_LIST_DIR}/../../../tests/checkers)
# Only these checks need Node (and the report's Chromium): without them the
# reader still configures, builds and runs its other tests, and each check
# says why it did not run.
find_program(QX_NODE NAMES node nodejs)
find_program(QX_CHROMIUM NAMES chromium chromium-browser)
foreach(check otlp chrome outputs report golden)
  if(QX_NODE AND (QX_CHROMIUM OR NOT check MATCHES "^(report|golden)$"))
    add_test(NAME qxtrace.export.${check} COMMAND ${QX_NODE} --test ${QX_CHECKERS}/${check}.test.js)
    set_tests_properties(qxtrace.export.${check} PROPERTIES
      ENVIRONMENT "QXTRACE=$<TARGET_FILE:qxtrace>;QX_TEST_OUT=${CMAKE_BINARY_DIR}/export-tests"
      LABELS "qxtrace;export" TIMEOUT 300)
  else()
    set(missing "Node")
    if(QX_NODE)
      set(missing "Chromium")
    endif()
    add_test(NAME qxtrace.export.${check}
             COMMAND ${CMAKE_COMMAND} -E echo "qxtrace.export.${check} skipped: ${missing} is not installed")
    set_tests_properties(qxtrace.export.${check} PROPERTIES
      LABELS "qxtrace;export" SKIP_REGULAR_EXPRESSION "skipped: ")
  endif()
endforeach()
