#pragma once
// The application's identity texts: product and maker names and the version, constant for the process.

const char* getDravelTandrelName();
const char* getDravelProductLineName();
const char* getDravelPluginName();
const char* getDravelProductId();
const char* getDravelPluginManufacturer();
const char* getDravelPluginVersion();
