// Locating and opening engine files, and small utilities of the same kind.
#pragma once

// 0 for 0; otherwise the largest power of two not above n.
unsigned Highest_Power_Of_Two(unsigned n);
