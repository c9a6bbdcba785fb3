#pragma once

// Prints the image view's figures: a 6000 x 4000 JPEG decoded and painted
// fitted, and one zoom step, each against Qt's reader and painter.
void imageFigures();
