/*
 * Hands the parent to the base view and adds no setup.
 */
#include "controls/ObjectTrackingSelector.h"

ObjectTrackingSelector::ObjectTrackingSelector(QWidget* parent) : ui::View(parent) {}
