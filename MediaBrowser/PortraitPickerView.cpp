/*
 * Gives every step of the dial the same tick image, tinted by the dial.
 */
#include "MediaBrowser/PortraitPickerView.h"

RyxCollectionViewCell PortraitPickerView::cellForItem(int) {
    RyxCollectionViewCell cell;
    cell.image = ui::Image::named("selector-tick");
    cell.tintColor = tintColor();
    return cell;
}
