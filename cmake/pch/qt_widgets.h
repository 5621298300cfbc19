#pragma once
#include "qt_core.h"
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>
#include <QtWidgets/QApplication>
