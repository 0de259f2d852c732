// The right-button pop-up menu: one sub-menu per group of the model catalogue (catalogue.h),
// a sub-menu of five background colours, and "Exit".
#pragma once

// Labels of the colour sub-menu, in the order of their entry values 600 to 604.
extern const char *const colorNames[5];

// Builds every menu and attaches the main menu to the right button of the current window. Called
// once, after the window exists.
void initMenu();
// The callback of every menu: 0 to 75 switch to that catalogue row, 600 to 604 set a background
// colour, 700 ends the process with status 0.
void menu(int id);
