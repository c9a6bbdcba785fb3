#pragma once

// Prepares libxml2's parser for use. libxml2 sets up its global tables
// lazily on the first parse, which is not safe when two threads parse at
// once; everything here that loads an XML or HTML document calls this first.
// Only the first call does anything; safe on any thread.
void initializeXMLParser();
