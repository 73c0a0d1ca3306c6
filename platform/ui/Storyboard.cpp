/*
 * Reads a JSON file into two tables, identifier to page and identifier to object class, and builds
 * a new screen or object from them on each instantiate call. Class names are looked up in two
 * process-wide registries only at that point. A file therefore loads even if it names an
 * unregistered class, and a class must be registered before it is instantiated, not before the
 * load.
 */
#include "platform/ui/Storyboard.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace ui {

namespace {

constexpr double kInset = 24;
constexpr double kTitleSize = 24;
constexpr double kTextSize = 16;
constexpr double kGap = 16;

/// One page: a title over wrapped text, white on black.
class StoryboardPage : public ViewController {
public:
    StoryboardPage(std::string title, std::string text) : title_(std::move(title)), text_(std::move(text)) {
        // Uses the field because the parameter of the same text has already been moved from.
        setTitle(title_);
    }

protected:
    // Only creates the labels; their frames depend on the view's width and are set in
    // viewWillLayoutSubviews.
    void viewDidLoad() override {
        view()->setBackgroundColor(Qt::black);
        heading_ = make<Label>(view());
        heading_->setText(title_);
        heading_->setFont(font("AvenirNext-Bold", kTitleSize));
        heading_->setTextColor(Qt::white);
        heading_->setNumberOfLines(0);
        view()->addSubview(heading_);
        body_ = make<Label>(view());
        body_->setText(text_);
        body_->setFont(font("AvenirNext-Regular", kTextSize));
        body_->setTextColor(QColor(220, 220, 220));
        body_->setNumberOfLines(0);
        view()->addSubview(body_);
    }
    void viewWillLayoutSubviews() override {
        // The labels are null until viewDidLoad has made them, so an earlier layout pass has
        // nothing to place.
        if (!heading_) return;
        // A view 320 wide leaves 272 for text; one narrower than the two insets gives zero, not a
        // negative width. The heading starts at 48, and if it is 30 tall the body starts at 48 +
        // 30 + 16 = 94.
        const double w = std::max(0.0, view()->bounds().width() - 2 * kInset);
        const double hh = heading_->sizeThatFits(QSizeF(w, 0)).height();
        heading_->setFrame(QRectF(kInset, kInset * 2, w, hh));
        const double bh = body_->sizeThatFits(QSizeF(w, 0)).height();
        body_->setFrame(QRectF(kInset, kInset * 2 + hh + kGap, w, bh));
    }

private:
    std::string title_, text_;
    Label* heading_ = nullptr;
    Label* body_ = nullptr;
};

// A static inside a function is built on first use, so static initialisers in other source files
// can register classes whatever order they run in.
std::map<std::string, Storyboard::Factory>& classes() {
    static std::map<std::string, Storyboard::Factory> registry;
    return registry;
}

std::map<std::string, Storyboard::ObjectFactory>& objectClasses() {
    static std::map<std::string, Storyboard::ObjectFactory> registry;
    return registry;
}

} // namespace

// Registering a name again replaces its earlier factory.
bool Storyboard::registerClass(const std::string& className, Factory factory) {
    classes()[className] = std::move(factory);
    return true;
}

bool Storyboard::registerObjectClass(const std::string& className, ObjectFactory factory) {
    objectClasses()[className] = std::move(factory);
    return true;
}

std::shared_ptr<Storyboard> Storyboard::named(const std::string& name) {
    // A missing resource gives null silently; one that is found but can't be loaded is reported on
    // stderr.
    const auto path = foundation::Bundle::main().pathForResource(name + ".storyboard", "json");
    if (!path) return nullptr;
    std::string error;
    auto storyboard = load(*path, &error);
    if (!storyboard) std::fprintf(stderr, "Storyboard %s: %s\n", name.c_str(), error.c_str());
    return storyboard;
}

std::shared_ptr<Storyboard> Storyboard::load(const std::filesystem::path& path, std::string* error) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = "cannot be read";
        return nullptr;
    }
    QJsonParseError parse{};
    const QJsonDocument json = QJsonDocument::fromJson(file.readAll(), &parse);
    // "pages" must be an object but may be empty. A file whose top level is an array fails here
    // too, as object() is then empty.
    if (parse.error != QJsonParseError::NoError || !json.object().value("pages").isObject()) {
        if (error) *error = "not a storyboard: " + parse.errorString().toStdString();
        return nullptr;
    }
    auto storyboard = std::make_shared<Storyboard>();
    // Missing or non-text entries become empty strings, and these carry meaning later: no initial
    // screen here, and a plain text page for a page's class.
    storyboard->initialIdentifier_ = json.object().value("initialViewController").toString().toStdString();
    const QJsonObject pages = json.object().value("pages").toObject();
    for (auto it = pages.begin(); it != pages.end(); ++it) {
        const QJsonObject page = it.value().toObject();
        storyboard->pages_[it.key().toStdString()] = {page.value("title").toString().toStdString(),
                                                      page.value("text").toString().toStdString(),
                                                      page.value("class").toString().toStdString()};
    }
    // "objects" is optional: without it the loop has nothing to visit.
    const QJsonObject objects = json.object().value("objects").toObject();
    for (auto it = objects.begin(); it != objects.end(); ++it)
        storyboard->objectClasses_[it.key().toStdString()] =
            it.value().toObject().value("class").toString().toStdString();
    return storyboard;
}

std::shared_ptr<QObject> Storyboard::instantiateObject(const std::string& identifier) {
    // The field objectClasses_ maps identifiers to class names; the function objectClasses() maps
    // class names to factories. Both lookups must succeed.
    const auto it = objectClasses_.find(identifier);
    if (it == objectClasses_.end()) return nullptr;
    const auto factory = objectClasses().find(it->second);
    if (factory == objectClasses().end()) {
        std::fprintf(stderr, "Storyboard: no class %s for %s\n", it->second.c_str(), identifier.c_str());
        return nullptr;
    }
    return factory->second();
}

std::shared_ptr<ViewController> Storyboard::instantiateViewController(const std::string& identifier) {
    const auto it = pages_.find(identifier);
    if (it == pages_.end()) return nullptr;
    const Page& page = it->second;
    // A class name takes precedence: title and text are used only without one. The page gets its
    // own copies, so it doesn't depend on this storyboard staying alive.
    if (page.className.empty()) return std::make_shared<StoryboardPage>(page.title, page.text);
    const auto factory = classes().find(page.className);
    if (factory == classes().end()) {
        std::fprintf(stderr, "Storyboard: no class %s for %s\n", page.className.c_str(), identifier.c_str());
        return nullptr;
    }
    // shared_from_this needs a storyboard already owned by a shared_ptr, as load makes it;
    // otherwise it throws.
    return factory->second(shared_from_this());
}

std::shared_ptr<ViewController> Storyboard::instantiateInitialViewController() {
    return initialIdentifier_.empty() ? nullptr : instantiateViewController(initialIdentifier_);
}

} // namespace ui
