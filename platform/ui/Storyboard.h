#pragma once
// A stand-in for an interface file: screens by identifier, read from a JSON
// resource
//   {"initialViewController": "<identifier>",
//    "pages": {"<identifier>": {"title": "...", "text": "..."},
//              "<identifier>": {"class": "<class name>"}},
//    "objects": {"<identifier>": {"class": "<class name>"}}}.
// An identifier with a title and a text gives a new page showing them; one
// with a class gives a new screen of the class registered under that name,
// handed the storyboard it came from (so a pager finds its pages). Objects
// are the file's other instances (a navigation controller's delegate), made
// by the classes registered for objects. Main thread only.

#include "platform/ui/ViewController.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ui {

class Storyboard : public std::enable_shared_from_this<Storyboard> {
public:
    using Factory = std::function<std::shared_ptr<ViewController>(std::shared_ptr<Storyboard>)>;
    /// Makes a class findable by the name an interface file gives it. A class
    /// registers itself from its own source file, so it is found wherever
    /// that file is linked. Returns true, for use in a static initialiser.
    static bool registerClass(const std::string& className, Factory factory);
    using ObjectFactory = std::function<std::shared_ptr<QObject>()>;
    /// The same for a class of objects that are not screens.
    static bool registerObjectClass(const std::string& className, ObjectFactory factory);

    /// The storyboard "<name>.storyboard.json" among the main bundle's
    /// resources; nothing when it is missing or not of that form.
    static std::shared_ptr<Storyboard> named(const std::string& name);
    static std::shared_ptr<Storyboard> load(const std::filesystem::path& path, std::string* error = nullptr);

    /// A new screen for the identifier, or null for an unknown one or one
    /// whose class nobody registered (said on stderr).
    std::shared_ptr<ViewController> instantiateViewController(const std::string& identifier);
    /// The screen named by "initialViewController", or null.
    std::shared_ptr<ViewController> instantiateInitialViewController();
    bool contains(const std::string& identifier) const { return pages_.count(identifier) != 0; }
    /// A new object for the identifier under "objects", or null for an
    /// unknown one or one whose class nobody registered (said on stderr).
    std::shared_ptr<QObject> instantiateObject(const std::string& identifier);

private:
    struct Page {
        std::string title;
        std::string text;
        std::string className;
    };
    std::string initialIdentifier_;
    std::map<std::string, Page> pages_;
    std::map<std::string, std::string> objectClasses_;
};

} // namespace ui
