// The built-in keyword table: category names in the form parent " - " child (or a parent
// alone) with lower-case keywords, in priority order. Four keywords keep a trailing blank on
// purpose ("bp ", "76 ", "cab ", "rx "): they must not match inside longer words.
#include "finance_db/categorize.hpp"

namespace finance_db {

namespace {

// clang-format off
constexpr std::string_view kRow1[] = {"restaurant", "diner", "grill", "kitchen", "bistro", "mcdonald", "mcdonalds", "burger", "pizza", "sushi", "chipotle", "panera", "subway", "wendy", "wendys", "taco bell", "chick-fil-a", "chickfila", "chkfila", "doordash", "uber eats", "grubhub", "five guys", "popeyes", "kfc", "arbys", "sonic", "ihop", "dennys", "applebee", "chilis", "outback", "olive garden", "red lobster", "panda express", "wingstop", "jersey mike", "firehouse sub", "jimmy john", "potbelly", "noodles", "pho", "ramen", "thai", "indian", "mexican", "chinese", "italian", "japanese"};
// A name like "mcdonald" is already held inside "mcdonalds", so the shorter entry alone catches
// both spellings. "uber eats" is listed here, in the first row, ahead of the plain "uber" of
// kRow11, so a text holding both words meets the dining entry first.
constexpr std::string_view kRow2[] = {"coffee", "cafe", "starbucks", "sbux", "dunkin", "peet", "bakery", "philz", "blue bottle", "dutch bros", "caribou"};
constexpr std::string_view kRow3[] = {"fast food", "drive thru", "drive-thru", "quick serve"};
// "heb" and "h-e-b" are both needed because neither string contains the other. Short general words
// such as "foods" cover longer names too: "whole foods" already holds "foods".
constexpr std::string_view kRow4[] = {"grocery", "safeway", "kroger", "whole foods", "wholefoods", "trader joe", "traderjoe", "costco", "walmart", "target", "aldi", "publix", "wegmans", "heb", "h-e-b", "sprouts", "market", "foods", "fresh", "produce", "meat", "albertsons", "vons", "ralphs", "food lion", "giant", "stop shop", "shoprite", "meijer", "winco"};
// There is no bare "apple" in this row: "apple music" and "apple tv" belong to kRow14, which comes
// later, and a bare word here would claim them first.
constexpr std::string_view kRow5[] = {"best buy", "bestbuy", "apple store", "apple.com", "micro center", "microcenter", "newegg", "b&h photo", "adorama"};
// Names with an apostrophe are listed in both spellings, since "macys" does not occur in "macy's".
// Keep the pair together when adding such a name.
constexpr std::string_view kRow6[] = {"nordstrom", "macys", "macy's", "kohls", "kohl's", "ross", "marshalls", "tjmaxx", "tj maxx", "gap", "old navy", "zara", "h&m", "forever 21", "uniqlo", "asos", "nike", "adidas", "footlocker", "finish line", "dicks sporting"};
constexpr std::string_view kRow7[] = {"home depot", "homedepot", "lowes", "lowe's", "ikea", "bed bath", "wayfair", "pottery barn", "crate barrel", "williams sonoma", "west elm", "restoration hardware", "menards", "ace hardware"};
constexpr std::string_view kRow8[] = {"amazon", "amzn", "ebay", "etsy", "aliexpress", "wish.com", "overstock"};
// The blank in "bp " and "76 " is part of the keyword and closes its right edge: "76 station"
// holds "76 ", "7654 main" does not. Trimming the entries would undo that, and a text that ends in
// "bp" does not hold "bp " at all.
constexpr std::string_view kRow9[] = {"shell", "chevron", "exxon", "mobil", "exxonmobil", "bp ", "arco", "76 ", "speedway", "wawa", "fuel", "gas station", "petroleum", "texaco", "sunoco", "valero", "circle k", "quiktrip", "racetrac", "loves", "pilot", "flying j", "marathon", "murphy", "costco gas", "sams gas", "bjs gas"};
constexpr std::string_view kRow10[] = {"parking", "meter", "garage", "parkwhiz", "spothero", "parkopedia"};
// The blank keeps "cab " out of words such as "cable" and "cabinet", while "cab fare" still holds
// it.
constexpr std::string_view kRow11[] = {"uber", "lyft", "taxi", "cab ", "limo"};
// "subway" also stands in kRow1, which is earlier in kRows, so the order of the rows decides
// between restaurant and transit.
constexpr std::string_view kRow12[] = {"metro", "transit", "mta", "bart", "cta", "mbta", "wmata", "septa", "nj transit", "metra", "caltrain", "subway", "bus pass"};
constexpr std::string_view kRow13[] = {"toll", "ezpass", "fastrak", "sunpass", "railway", "amtrak", "greyhound"};
constexpr std::string_view kRow14[] = {"netflix", "spotify", "hulu", "disney+", "disneyplus", "hbo", "hbomax", "apple music", "apple tv", "youtube premium", "youtube music", "audible", "prime video", "paramount", "peacock", "discovery+", "crunchyroll", "espn+", "sling", "fubo"};
// "game" and "gaming" are separate entries because "gaming" does not contain "game".
constexpr std::string_view kRow15[] = {"steam", "playstation", "psn", "xbox", "nintendo", "game", "gaming", "twitch", "epic games", "riot games", "blizzard", "ea sports"};
constexpr std::string_view kRow16[] = {"movie", "theater", "theatre", "concert", "ticket", "ticketmaster", "stubhub", "amc", "regal", "cinemark", "fandango", "livenation", "eventbrite"};
constexpr std::string_view kRow17[] = {"electric", "power", "energy", "pge", "pg&e", "edison", "duke energy", "dominion", "xcel", "conedison"};
// One carrier is split over two rows by its full product names: "verizon fios" here and "verizon
// wireless" in kRow19. A bare "verizon" in this row would take both, as it comes first.
constexpr std::string_view kRow18[] = {"internet", "comcast", "xfinity", "verizon fios", "spectrum", "att fiber", "google fiber", "frontier", "centurylink", "cox", "optimum"};
constexpr std::string_view kRow19[] = {"verizon wireless", "at&t wireless", "t-mobile", "tmobile", "sprint", "phone bill", "mint mobile", "visible", "cricket", "metro pcs", "boost mobile"};
constexpr std::string_view kRow20[] = {"insurance", "geico", "progressive", "state farm", "allstate", "liberty mutual", "nationwide", "farmers", "usaa"};
constexpr std::string_view kRow21[] = {"water bill", "gas bill", "utility", "sewage", "trash", "waste management", "republic services"};
// "rx " needs its blank for the same reason as "cab ": without it any word with those two letters
// in it would hold the keyword.
constexpr std::string_view kRow22[] = {"pharmacy", "cvs", "walgreens", "rite aid", "rx ", "prescription", "drugstore"};
// "united health" has to be met before the plain "united" of kRow25, so this row must stay ahead
// of the flights row.
constexpr std::string_view kRow23[] = {"doctor", "medical", "hospital", "dental", "dentist", "vision", "optometry", "health", "clinic", "urgent care", "labcorp", "quest diagnostics", "kaiser", "aetna", "cigna", "united health", "blue cross", "anthem"};
constexpr std::string_view kRow24[] = {"gym", "fitness", "planet fitness", "24 hour", "equinox", "la fitness", "orangetheory", "crossfit", "yoga", "peloton"};
constexpr std::string_view kRow25[] = {"airline", "delta", "united", "american air", "southwest", "jetblue", "alaska air", "spirit", "frontier air", "hawaiian air", "air canada"};
constexpr std::string_view kRow26[] = {"hotel", "airbnb", "vrbo", "marriott", "hilton", "hyatt", "ihg", "wyndham", "best western", "holiday inn", "hampton inn", "courtyard", "residence inn", "doubletree"};
// "budget rent", "dollar rent" and "national car" carry a second word so that the everyday words
// "budget", "dollar" and "national" alone do not count as a car rental.
constexpr std::string_view kRow27[] = {"hertz", "enterprise", "avis", "budget rent", "car rental", "national car", "alamo", "dollar rent", "thrifty", "sixt", "turo"};
constexpr std::string_view kRow28[] = {"booking.com", "expedia", "hotels.com", "kayak", "priceline", "tripadvisor", "trivago", "orbitz"};
constexpr std::string_view kRow29[] = {"subscription", "membership", "annual fee", "monthly fee", "recurring", "patreon", "substack", "medium"};
constexpr std::string_view kRow30[] = {"tuition", "university", "college", "school", "udemy", "coursera", "skillshare", "masterclass", "linkedin learning", "textbook"};
constexpr std::string_view kRow31[] = {"salon", "barber", "hair", "spa", "massage", "nails", "beauty", "sephora", "ulta", "bath body"};
constexpr std::string_view kRow32[] = {"pet", "petco", "petsmart", "chewy", "vet", "veterinary", "animal hospital"};
// "direct deposit" holds the "deposit" of kRow37, so salary must stay before the general income
// row.
constexpr std::string_view kRow33[] = {"payroll", "direct deposit", "salary", "wage", "gusto", "adp", "paychex"};
constexpr std::string_view kRow34[] = {"freelance", "invoice", "consulting", "1099"};
constexpr std::string_view kRow35[] = {"refund", "cashback", "rebate", "return", "credit adjustment"};
constexpr std::string_view kRow36[] = {"interest payment", "interest earned", "apy", "dividend"};
// "ach credit" also holds the "ach" of kRow38. With this row first, "ach credit acme" counts as
// income before the transfer row is reached.
constexpr std::string_view kRow37[] = {"ach credit", "deposit", "income"};
constexpr std::string_view kRow38[] = {"transfer", "zelle", "venmo", "paypal", "cashapp", "cash app", "wire", "ach", "bank transfer"};

// Order carries meaning here: where a parent has both child rows and a row of its own, as
// "Shopping" or "Income" does, its own row follows the children, so the narrower category is tried
// first. A new child row belongs above its parent's. Array lengths are not repeated here, so
// adding a keyword means editing only its array.
const KeywordRow kRows[] = {
    {"Food & Dining - Restaurants", kRow1},
    {"Food & Dining - Coffee", kRow2},
    {"Food & Dining - Fast Food", kRow3},
    {"Shopping - Groceries", kRow4},
    {"Shopping - Electronics", kRow5},
    {"Shopping - Clothing", kRow6},
    {"Shopping - Home", kRow7},
    {"Shopping", kRow8},
    {"Transportation - Gas", kRow9},
    {"Transportation - Parking", kRow10},
    {"Transportation - Rideshare", kRow11},
    {"Transportation - Public Transit", kRow12},
    {"Transportation", kRow13},
    {"Entertainment - Streaming", kRow14},
    {"Entertainment - Games", kRow15},
    {"Entertainment", kRow16},
    {"Bills & Utilities - Electric", kRow17},
    {"Bills & Utilities - Internet", kRow18},
    {"Bills & Utilities - Phone", kRow19},
    {"Bills & Utilities - Insurance", kRow20},
    {"Bills & Utilities", kRow21},
    {"Healthcare - Pharmacy", kRow22},
    {"Healthcare - Doctor", kRow23},
    {"Healthcare - Fitness", kRow24},
    {"Travel - Flights", kRow25},
    {"Travel - Hotels", kRow26},
    {"Travel - Car Rental", kRow27},
    {"Travel", kRow28},
    {"Subscriptions", kRow29},
    {"Education", kRow30},
    {"Personal Care", kRow31},
    {"Pets", kRow32},
    {"Income - Salary", kRow33},
    {"Income - Freelance", kRow34},
    {"Income - Refund", kRow35},
    {"Income - Interest", kRow36},
    {"Income", kRow37},
    {"Transfer", kRow38},
};
// clang-format on

}  // namespace

// Hands out a view, not a copy. The rows and the strings they refer to have static storage, so the
// span stays valid for the whole run, and walking it from front to back is walking it by priority.
std::span<const KeywordRow> category_keywords() { return kRows; }

}  // namespace finance_db
