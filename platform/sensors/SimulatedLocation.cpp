/*
 * Drives location providers by hand from state kept in one mutex-guarded Impl. Providers built by
 * the factory register there, record the settings and the starts and stops that the accessors read
 * back, and leave on destruction. Positions, headings and failures go the other way: the source
 * copies the registered providers' callbacks under the lock and runs them after releasing it.
 * Providers share ownership of the Impl and so can outlive the SimulatedLocation, while the
 * factory refers to it only weakly.
 */
#include "platform/sensors/SimulatedLocation.h"

#include "platform/sensors/LocationAccuracy.h"

#include <mutex>
#include <set>

namespace sensors {

class SimulatedLocationProvider;

struct SimulatedLocation::Impl {
    mutable std::mutex mutex;
    // Not owned: a provider inserts itself when constructed and erases itself first thing in its
    // destructor, both under the mutex, so an entry seen under the lock is still alive.
    std::set<SimulatedLocationProvider*> providers;
    std::optional<Location> answer;
    bool headingAvailable = true;
    int requests = 0;
    // Starts and stops count calls, repeated ones too, while the updater counts hold providers:
    // one provider started twice gives headingStarts 2 and headingUpdaters 1.
    int headingStarts = 0;
    int headingStops = 0;
    int headingUpdaters = 0;
    int locationUpdaters = 0;
    // One value for all providers: the last one written wins, whichever provider wrote it.
    double desiredAccuracy = kLocationAccuracyBest;
    double distanceFilter = kDistanceFilterNone;
};

class SimulatedLocationProvider : public LocationProvider {
public:
    SimulatedLocationProvider(std::shared_ptr<SimulatedLocation::Impl> impl, Events events)
        : impl_(std::move(impl)), events_(std::move(events)) {
        std::lock_guard lock(impl_->mutex);
        impl_->providers.insert(this);
    }
    ~SimulatedLocationProvider() override {
        std::lock_guard lock(impl_->mutex);
        impl_->providers.erase(this);
        // A provider destroyed while still updating gives back its share here; otherwise
        // isUpdatingHeading and isUpdatingLocation would stay true for good.
        if (updatingHeading_) --impl_->headingUpdaters;
        if (updatingLocation_) --impl_->locationUpdaters;
    }

    const Events& events() const { return events_; }

    bool isHeadingAvailable() const override {
        std::lock_guard lock(impl_->mutex);
        return impl_->headingAvailable;
    }
    void setDesiredAccuracy(double metres) override {
        std::lock_guard lock(impl_->mutex);
        impl_->desiredAccuracy = metres;
    }
    void setDistanceFilter(double metres) override {
        std::lock_guard lock(impl_->mutex);
        impl_->distanceFilter = metres;
    }
    void requestLocation() override {
        // Copied under the lock and delivered after it: the mutex is not recursive, so a callback
        // that made another request or changed the answer would deadlock. Without an answer the
        // request is only counted.
        std::optional<Location> answer;
        {
            std::lock_guard lock(impl_->mutex);
            ++impl_->requests;
            answer = impl_->answer;
        }
        if (answer && events_.locations) events_.locations({*answer});
    }
    void startUpdatingLocation() override {
        std::lock_guard lock(impl_->mutex);
        // The flag lets a provider count once however often it is started, so that a single stop
        // undoes it.
        if (!updatingLocation_) ++impl_->locationUpdaters;
        updatingLocation_ = true;
    }
    void stopUpdatingLocation() override {
        std::lock_guard lock(impl_->mutex);
        if (updatingLocation_) --impl_->locationUpdaters;
        updatingLocation_ = false;
    }
    void startUpdatingHeading() override {
        std::lock_guard lock(impl_->mutex);
        ++impl_->headingStarts;
        if (!updatingHeading_) ++impl_->headingUpdaters;
        updatingHeading_ = true;
    }
    void stopUpdatingHeading() override {
        std::lock_guard lock(impl_->mutex);
        // Counted even when the provider was not updating; only the updater count depends on the
        // flag.
        ++impl_->headingStops;
        if (updatingHeading_) --impl_->headingUpdaters;
        updatingHeading_ = false;
    }

private:
    std::shared_ptr<SimulatedLocation::Impl> impl_;
    Events events_;
    bool updatingHeading_ = false;
    bool updatingLocation_ = false;
};

std::shared_ptr<SimulatedLocation> SimulatedLocation::make() {
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<SimulatedLocation>(new SimulatedLocation());
}

SimulatedLocation::SimulatedLocation() : impl_(std::make_shared<Impl>()) {}

LocationProviderFactory SimulatedLocation::factory() {
    // A factory installed elsewhere must not keep the state alive. It returns null once the
    // SimulatedLocation and the last of its providers are gone.
    std::weak_ptr<Impl> weak = impl_;
    return [weak](LocationProvider::Events events) -> std::unique_ptr<LocationProvider> {
        auto impl = weak.lock();
        if (!impl) return nullptr;
        return std::make_unique<SimulatedLocationProvider>(std::move(impl), std::move(events));
    };
}

void SimulatedLocation::setAnswer(std::optional<Location> location) {
    std::lock_guard lock(impl_->mutex);
    impl_->answer = std::move(location);
}

void SimulatedLocation::setHeadingAvailable(bool available) {
    std::lock_guard lock(impl_->mutex);
    impl_->headingAvailable = available;
}

namespace {
// Copies the providers' events under the lock and calls them outside it.
template <class F> void forEachProvider(SimulatedLocation::Impl& impl, F f) {
    // Callbacks are copied rather than provider pointers, so one that destroys a provider or makes
    // a new one neither invalidates this loop nor deadlocks. Providers made meanwhile are not
    // called in this round.
    std::vector<LocationProvider::Events> events;
    {
        std::lock_guard lock(impl.mutex);
        for (auto* p : impl.providers)
            events.push_back(p->events());
    }
    for (auto& e : events)
        f(e);
}
} // namespace

void SimulatedLocation::deliverLocations(const std::vector<Location>& locations) {
    forEachProvider(*impl_, [&](const LocationProvider::Events& e) {
        if (e.locations) e.locations(locations);
    });
}

void SimulatedLocation::deliverHeading(const Heading& heading) {
    forEachProvider(*impl_, [&](const LocationProvider::Events& e) {
        if (e.heading) e.heading(heading);
    });
}

void SimulatedLocation::fail(const LocationError& error) {
    forEachProvider(*impl_, [&](const LocationProvider::Events& e) {
        if (e.failure) e.failure(error);
    });
}

int SimulatedLocation::locationRequestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}
int SimulatedLocation::headingStartCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->headingStarts;
}
int SimulatedLocation::headingStopCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->headingStops;
}
bool SimulatedLocation::isUpdatingHeading() const {
    std::lock_guard lock(impl_->mutex);
    // True while at least one provider is updating, so one of two stopping does not clear it.
    return impl_->headingUpdaters > 0;
}
bool SimulatedLocation::isUpdatingLocation() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->locationUpdaters > 0;
}
double SimulatedLocation::desiredAccuracy() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->desiredAccuracy;
}
double SimulatedLocation::distanceFilter() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->distanceFilter;
}
int SimulatedLocation::liveProviderCount() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->providers.size());
}

} // namespace sensors
