/*
 * Declares low(), the last call in the chain from high().
 */
#pragma once
int low();
