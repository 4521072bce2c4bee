# Libraries of the cross build, each made of the other areas' sources by path.
add_library(orvex_common INTERFACE)
target_include_directories(orvex_common INTERFACE ${ORVEX_ROOT}/platform/common/include)
