# ICU's case mapping for locale-independent Unicode lower case (src/util/unicode_case.cpp).
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(veltor_core PUBLIC PkgConfig::ICU_UC)
