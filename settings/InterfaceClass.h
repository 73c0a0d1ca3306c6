#pragma once
// The classes that only an interface file makes (nothing in the program
// refers to them) register under their name from their own source file. Each
// name is also kept in the program's "vantorelle_interface_classes" section,
// so that a built binary says which of them it carries (`readelf -p
// vantorelle_interface_classes vantorelle`): the name and the registration
// come from the same object file, and the linker keeps both or neither.

#define VANTORELLE_INTERFACE_CLASS_NAME(variable, name)                                                      \
    [[gnu::used, gnu::section("vantorelle_interface_classes")]] constexpr char variable[] = name
