// qxrth.dll, the runtime-host module of a hosted deployment, and the text
// file that sets what its configuration function "QX_RTGetTraWebConfig"
// hands back. Hosts and tests write the file; the trace module never sees it.
//
// Where the file is: the path in the environment variable QXRTH_CONFIG when
// it is set, else "qxrth.cfg" in the folder of qxrth.dll itself. The file is
// read on every call, so a change takes effect at the next call.
//
// Format (UTF-8 or ASCII text, lines end in "\n" or "\r\n"):
//   first line   <status> [<shape>]
//                status: the HRESULT returned, decimal or 0x-hexadecimal
//                        ("0", "0x80004005", "-2147467259").
//                shape:  "variants" (default) - a vector of VT_VARIANT, one
//                        element per following line, handed back whatever
//                        the status;
//                        "none"  - no array is handed back;
//                        "longs" - a vector of VT_I4 (each line's value
//                        converted to a number, 0 when it is none), for
//                        callers that must refuse an array of the wrong type.
//   each further line, one element in index order: <type>:<value>
//                EMPTY:            VT_EMPTY
//                NULL:             VT_NULL
//                I4:<n>  I2:<n>    VT_I4 / VT_I2 with decimal n
//                R8:<x>            VT_R8
//                BOOL:true|false   VT_BOOL (VARIANT_TRUE / VARIANT_FALSE)
//                BSTR:<text>       VT_BSTR holding the rest of the line as is
//                                  (no escapes: "BSTR:c:\x\t.log")
//                NOBSTR:           VT_BSTR holding no string (a null BSTR)
//                ERROR:<n>         VT_ERROR with scode n
//                any other type gives a VT_EMPTY element, so that the
//                positions of the following elements stay as written.
// Without the file the function returns E_FAIL (0x80004005) and no array.
#pragma once

#define QXRTH_CONFIG_VARIABLE L"QXRTH_CONFIG"
#define QXRTH_CONFIG_FILE L"qxrth.cfg"
