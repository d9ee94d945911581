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
find_program(QX_NODE NAMES node nodejs REQUIRED)
foreach(check otlp chrome outputs report golden)
  add_test(NAME qxtrace.export.${check} COMMAND ${QX_NODE} --test ${QX_CHECKERS}/${check}.test.js)
  set_tests_properties(qxtrace.export.${check} PROPERTIES
    ENVIRONMENT "QXTRACE=$<TARGET_FILE:qxtrace>;QX_TEST_OUT=${CMAKE_BINARY_DIR}/export-tests"
    LABELS "qxtrace;export" TIMEOUT 300)
endforeach()
