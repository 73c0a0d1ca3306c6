/*
 * Connects the machine's sound, motion and position hardware, as far as Qt offers it, to the
 * program's sensor interfaces. installQtSensorBackends probes for each kind, installs what works
 * and reports what it found; the rest keeps its previous back end. The motion back end turns
 * accelerometer readings into a stored gravity vector that callers poll, and posts starts and
 * stops to the application's thread. The location provider instead pushes positions, headings and
 * errors through its callbacks as Qt signals arrive.
 */
#include "platform/sensors/qt/QtSensorBackends.h"

#include "platform/sensors/DesktopSoundPlayer.h"
#include "platform/sensors/LocationServices.h"
#include "platform/sensors/MotionBackend.h"
#include "platform/sensors/SystemSound.h"

#include <QApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <cmath>
#include <mutex>

#if VANTORELLE_HAVE_QT_SENSORS
#include <QAccelerometer>
#include <QCompass>
#include <QSensor>
#endif

#if VANTORELLE_HAVE_QT_POSITIONING
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#endif

namespace sensors {

namespace {

// Qt reports acceleration in metres per second squared; dividing by this gives units of g. A
// device lying screen up reads about z = 9.80665, which onReading turns into gravity z = -1.
constexpr double kStandardGravity = 9.80665;

#if VANTORELLE_HAVE_QT_SENSORS

// Qt ships a "dummy" back end that reports a device standing upright for ever;
// it is not a sensor, and the simulated device serves better.
QByteArray sensorIdentifier(const char* type) {
    for (const auto& id : QSensor::sensorsForType(type))
        if (!id.startsWith("dummy.")) return id;
    // An empty identifier means that no real sensor of this type exists; hasSensor and the
    // installer test for it.
    return {};
}

bool hasSensor(const char* type) {
    return !sensorIdentifier(type).isEmpty();
}

// Gravity from the accelerometer. An accelerometer reads the push that holds
// the device up, so gravity is its reading reversed; in combined mode the
// readings are smoothed to leave out the user's own movement.
class QtMotionBackend : public MotionBackend {
public:
    // The application is the sensor's parent and may delete it first, so sensor_ is a QPointer
    // that becomes null then, and the destructor checks it.
    explicit QtMotionBackend(const QByteArray& identifier) : sensor_(new QAccelerometer(qApp)) {
        sensor_->setIdentifier(identifier);
        sensor_->setDataRate(50);
        // A back end with acceleration modes can report gravity alone, which makes the smoothing
        // in onReading unnecessary.
        if (sensor_->isFeatureSupported(QSensor::AccelerationMode)) {
            sensor_->setAccelerationMode(QAccelerometer::Gravity);
            smooth_ = false;
        }
        QObject::connect(sensor_, &QSensor::readingChanged, sensor_, [this] { onReading(); });
        // Settled once here; the installer drops a back end that did not connect.
        available_ = sensor_->connectToBackend();
    }
    ~QtMotionBackend() override {
        // The reading slot points at this object: cut it before the sensor,
        // which is deleted later, can deliver again.
        if (sensor_) {
            QObject::disconnect(sensor_, nullptr, nullptr, nullptr);
            sensor_->deleteLater();
        }
    }

    bool isDeviceMotionAvailable() const override { return available_; }

    void beginUpdates() override {
        // fetch_add returns the previous count, so only the first user starts the sensor; in
        // endUpdates a previous count of 1 marks the last user, who stops it. Calls must therefore
        // come in pairs.
        if (users_.fetch_add(1) == 0) post([](QAccelerometer* s) { s->start(); });
    }
    void endUpdates() override {
        if (users_.fetch_sub(1) == 1) post([](QAccelerometer* s) { s->stop(); });
    }

    // Gives the latest stored gravity without waiting for the sensor: empty until the first
    // reading, and the last value once updates have stopped.
    std::optional<Acceleration> currentGravity() override {
        std::lock_guard lock(mutex_);
        return gravity_;
    }

private:
    template <class F> void post(F f) {
        // The queued call captures this guarded pointer and not the back end, which may be gone by
        // the time it runs. Queuing moves the start or stop to the application's thread.
        QPointer<QAccelerometer> sensor = sensor_;
        QMetaObject::invokeMethod(
            qApp,
            [sensor, f] {
                if (sensor) f(sensor.data());
            },
            Qt::QueuedConnection);
    }

    void onReading() {
        const auto* r = sensor_->reading();
        if (!r) return;
        const Acceleration g{-r->x() / kStandardGravity, -r->y() / kStandardGravity,
                             -r->z() / kStandardGravity};
        std::lock_guard lock(mutex_);
        // The first reading is taken whole, so that the smoothed value does not have to climb from
        // zero.
        if (!smooth_ || !gravity_) {
            gravity_ = g;
        } else {
            // Each reading closes a tenth of the gap: after a jump from 0 to 1 the stored value
            // goes 0.1, 0.19, 0.271. A larger factor follows turns faster but lets more of the
            // user's movement through.
            constexpr double a = 0.1;
            gravity_->x += a * (g.x - gravity_->x);
            gravity_->y += a * (g.y - gravity_->y);
            gravity_->z += a * (g.z - gravity_->z);
        }
    }

    QPointer<QAccelerometer> sensor_;
    bool available_ = false;
    bool smooth_ = true;
    std::atomic<int> users_{0};
    std::mutex mutex_;
    std::optional<Acceleration> gravity_;
};

#endif

#if VANTORELLE_HAVE_QT_POSITIONING

std::chrono::system_clock::time_point toTimePoint(const QDateTime& t) {
    // A position without a valid time is stamped with the moment of its conversion.
    if (!t.isValid()) return std::chrono::system_clock::now();
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

// Gives -1 for an attribute that the position does not carry.
double attribute(const QGeoPositionInfo& info, QGeoPositionInfo::Attribute a) {
    return info.hasAttribute(a) ? info.attribute(a) : -1.0;
}

// The positioning service of the machine, with the compass when there is
// one. Lives on the Qt main thread, which is the main queue in the program.
class QtLocationProvider : public LocationProvider {
public:
    QtLocationProvider(Events events, QGeoPositionInfoSource* source)
        : events_(std::move(events)), context_(new QObject), source_(source) {
        // The context owns the source and the compass and is the receiver of their connections, so
        // deleting it both frees them and ends the callbacks that use this object.
        source_->setParent(context_);
        QObject::connect(source_, &QGeoPositionInfoSource::positionUpdated, context_,
                         [this](const QGeoPositionInfo& info) { onPosition(info); });
        QObject::connect(source_, &QGeoPositionInfoSource::errorOccurred, context_,
                         [this](QGeoPositionInfoSource::Error error) { onError(error); });
#if VANTORELLE_HAVE_QT_SENSORS
        if (hasSensor("QCompass")) {
            compass_ = new QCompass(context_);
            compass_->setIdentifier(sensorIdentifier("QCompass"));
            QObject::connect(compass_, &QSensor::readingChanged, context_, [this] { onCompass(); });
            // A null pointer is what marks headings as unavailable; the unconnected compass object
            // stays with the context until that is deleted.
            if (!compass_->connectToBackend()) compass_ = nullptr;
        }
#endif
    }
    ~QtLocationProvider() override {
        delete context_;
    }

    bool isHeadingAvailable() const override {
#if VANTORELLE_HAVE_QT_SENSORS
        return compass_ != nullptr;
#else
        return false;
#endif
    }
    void setDesiredAccuracy(double metres) override {
        // Satellites only when the client wants better than a few hundred metres.
        source_->setPreferredPositioningMethods(metres >= 0 && metres > 300
                                                    ? QGeoPositionInfoSource::NonSatellitePositioningMethods
                                                    : QGeoPositionInfoSource::AllPositioningMethods);
    }
    void requestLocation() override {
        // In milliseconds: if no position comes within 30 seconds, Qt signals an error, which
        // onError passes on as locationUnknown.
        source_->requestUpdate(30000);
    }
    void startUpdatingLocation() override {
        source_->startUpdates();
    }
    void stopUpdatingLocation() override {
        source_->stopUpdates();
    }
    void startUpdatingHeading() override {
#if VANTORELLE_HAVE_QT_SENSORS
        if (compass_) compass_->start();
#endif
    }
    void stopUpdatingHeading() override {
#if VANTORELLE_HAVE_QT_SENSORS
        if (compass_) compass_->stop();
#endif
    }

private:
    void onPosition(const QGeoPositionInfo& info) {
        if (!info.isValid() || !events_.locations) return;
        Location location;
        const auto c = info.coordinate();
        location.coordinate = {c.latitude(), c.longitude()};
        // Without a usable height, altitude and vertical accuracy keep the defaults of Location.
        if (c.type() == QGeoCoordinate::Coordinate3D && !std::isnan(c.altitude())) {
            location.altitude = c.altitude();
            location.verticalAccuracy = attribute(info, QGeoPositionInfo::VerticalAccuracy);
        }
        location.horizontalAccuracy = attribute(info, QGeoPositionInfo::HorizontalAccuracy);
        location.speed = attribute(info, QGeoPositionInfo::GroundSpeed);
        location.course = attribute(info, QGeoPositionInfo::Direction);
        location.timestamp = toTimePoint(info.timestamp());
        // Kept for onCompass, and left as it is by later positions that carry no variation.
        if (info.hasAttribute(QGeoPositionInfo::MagneticVariation))
            declination_ = info.attribute(QGeoPositionInfo::MagneticVariation);
        events_.locations({location});
    }

    void onError(QGeoPositionInfoSource::Error error) {
        if (error == QGeoPositionInfoSource::NoError || !events_.failure) return;
        // Only a refused access counts as denied; other errors, a timeout among them, are reported
        // as an unknown location.
        const bool denied = error == QGeoPositionInfoSource::AccessError;
        events_.failure({denied ? LocationErrorCode::denied : LocationErrorCode::locationUnknown,
                         "the positioning service gave no position"});
    }

#if VANTORELLE_HAVE_QT_SENSORS
    void onCompass() {
        const auto* r = compass_ ? compass_->reading() : nullptr;
        if (!r || !events_.heading) return;
        Heading heading;
        heading.magneticHeading = r->azimuth();
        // True north needs the local declination, which only a position
        // with a magnetic variation gives.
        if (declination_) heading.trueHeading = std::fmod(r->azimuth() + *declination_ + 360.0, 360.0);
        // Calibration runs from 0 to 1 and is mapped to degrees of error: 1 gives 0, 0.75 gives
        // 45, and an uncalibrated 0 gives -1.
        heading.headingAccuracy = r->calibrationLevel() > 0 ? (1.0 - r->calibrationLevel()) * 180.0 : -1.0;
        heading.timestamp = std::chrono::system_clock::now();
        events_.heading(heading);
    }
    QCompass* compass_ = nullptr;
#endif

    Events events_;
    QObject* context_;
    QGeoPositionInfoSource* source_;
    std::optional<double> declination_;
};

// Returns a source without a parent, which the caller must delete or adopt, or null when there is
// none or it supports no positioning method.
QGeoPositionInfoSource* makePositionSource() {
    if (QGeoPositionInfoSource::availableSources().isEmpty()) return nullptr;
    auto* source = QGeoPositionInfoSource::createDefaultSource(nullptr);
    if (source && source->supportedPositioningMethods() == QGeoPositionInfoSource::NoPositioningMethods) {
        delete source;
        source = nullptr;
    }
    return source;
}

#endif

} // namespace

QtSensorBackends installQtSensorBackends() {
    QtSensorBackends installed;
    if (qApp) {
        setSystemSoundPlayer(std::make_shared<DesktopSoundPlayer>());
        installed.sound = true;
    }
#if VANTORELLE_HAVE_QT_SENSORS
    if (const auto id = sensorIdentifier("QAccelerometer"); qApp && !id.isEmpty()) {
        auto motion = std::make_shared<QtMotionBackend>(id);
        // Only a connected accelerometer replaces the motion back end; otherwise this object is
        // dropped and the one in place stays.
        if (motion->isDeviceMotionAvailable()) {
            setMotionBackend(motion);
            installed.accelerometer = true;
        }
    }
    // Only reported here: each QtLocationProvider opens a compass of its own.
    installed.compass = hasSensor("QCompass");
#endif
#if VANTORELLE_HAVE_QT_POSITIONING
    // Made just to learn whether a source can be had; the factory creates a fresh one for each
    // provider, which then owns it.
    if (auto* probe = makePositionSource()) {
        delete probe;
        installed.positionSource = true;
        LocationServices::shared().setProviderFactory(
            [](LocationProvider::Events events) -> std::unique_ptr<LocationProvider> {
                auto* source = makePositionSource();
                if (!source) return nullptr; // the services fall back to the position given by hand
                return std::make_unique<QtLocationProvider>(std::move(events), source);
            });
    }
#endif
    return installed;
}

} // namespace sensors
