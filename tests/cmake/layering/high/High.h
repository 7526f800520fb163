/*
 * Declares high(), which returns what mid() returns, without including another header.
 */
#pragma once
int high();
