#pragma once
// An immutable, ordered result of a fetch. Copies share the same result.
// Asset results are lazy: the fetch loads only the order of the assets, and
// each object is loaded (in small pages) when it is first asked for. An asset
// deleted from the library before its object was loaded gives null.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace photos {

template <class T> class FetchResult {
public:
    using ObjectPtr = std::shared_ptr<const T>;

    class Source {
    public:
        virtual ~Source() = default;
        virtual std::size_t count() const = 0;
        /// index < count().
        virtual ObjectPtr objectAt(std::size_t index) const = 0;
    };

    /// The empty result.
    FetchResult() = default;
    explicit FetchResult(std::shared_ptr<const Source> source) : source_(std::move(source)) {}

    /// A result over objects already loaded.
    static FetchResult fromObjects(std::vector<ObjectPtr> objects) {
        return FetchResult(std::make_shared<const ListSource>(std::move(objects)));
    }

    std::size_t count() const { return source_ ? source_->count() : 0; }
    bool empty() const { return count() == 0; }
    /// Null when the index is out of range.
    ObjectPtr objectAt(std::size_t index) const {
        return index < count() ? source_->objectAt(index) : nullptr;
    }
    ObjectPtr firstObject() const { return objectAt(0); }
    ObjectPtr lastObject() const { return empty() ? nullptr : objectAt(count() - 1); }

    /// What the result was built from (the library reads its query back when
    /// it computes change details).
    const std::shared_ptr<const Source>& source() const { return source_; }

private:
    class ListSource final : public Source {
    public:
        explicit ListSource(std::vector<ObjectPtr> objects) : objects_(std::move(objects)) {}
        std::size_t count() const override { return objects_.size(); }
        ObjectPtr objectAt(std::size_t index) const override { return objects_[index]; }

    private:
        std::vector<ObjectPtr> objects_;
    };

    std::shared_ptr<const Source> source_;
};

} // namespace photos
